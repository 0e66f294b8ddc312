// Test kit: builders for counter blocks and counter samples, by the wire
// layouts the agents send.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/harness.h"
#include "kit/xdr.h"

namespace counterTag {
constexpr uint32_t kGenericInterface = sflowTag(0, 1);
constexpr uint32_t kEthernet = sflowTag(0, 2);
constexpr uint32_t kTokenRing = sflowTag(0, 3);
constexpr uint32_t kVg = sflowTag(0, 4);
constexpr uint32_t kVlan = sflowTag(0, 5);
constexpr uint32_t k80211 = sflowTag(0, 6);
constexpr uint32_t kProcessor = sflowTag(0, 1001);
constexpr uint32_t kRadio = sflowTag(0, 1002);
constexpr uint32_t kHostDescription = sflowTag(0, 2000);
constexpr uint32_t kHostAdapters = sflowTag(0, 2001);
constexpr uint32_t kHostParent = sflowTag(0, 2002);
constexpr uint32_t kHostCpu = sflowTag(0, 2003);
constexpr uint32_t kHostMemory = sflowTag(0, 2004);
constexpr uint32_t kHostDiskIo = sflowTag(0, 2005);
constexpr uint32_t kHostNetIo = sflowTag(0, 2006);
constexpr uint32_t kVirtNode = sflowTag(0, 2100);
constexpr uint32_t kVirtCpu = sflowTag(0, 2101);
constexpr uint32_t kVirtMemory = sflowTag(0, 2102);
constexpr uint32_t kVirtDiskIo = sflowTag(0, 2103);
constexpr uint32_t kVirtNetIo = sflowTag(0, 2104);
constexpr uint32_t kMemcache = sflowTag(0, 2200);
constexpr uint32_t kHttp = sflowTag(0, 2201);
constexpr uint32_t kAppTransactions = sflowTag(4300, 5);
}  // namespace counterTag

// A block made of fixed-width fields: its tag and the width in bytes (4 or
// 8) of each field, in wire order.
struct FixedCounterLayout {
  uint32_t tag;
  std::vector<int> widths;
};

extern const FixedCounterLayout kGenericInterfaceLayout;  // 88 bytes
extern const FixedCounterLayout kEthernetLayout;          // 52
extern const FixedCounterLayout kTokenRingLayout;         // 72
extern const FixedCounterLayout kVgLayout;                // 80
extern const FixedCounterLayout kVlanLayout;              // 28
extern const FixedCounterLayout k80211Layout;             // 80
extern const FixedCounterLayout kProcessorLayout;         // 28
extern const FixedCounterLayout kRadioLayout;             // 12
extern const FixedCounterLayout kHostParentLayout;        // 8
extern const FixedCounterLayout kHostCpuLayout;           // 68
extern const FixedCounterLayout kHostMemoryLayout;        // 72
extern const FixedCounterLayout kHostDiskIoLayout;        // 52
extern const FixedCounterLayout kHostNetIoLayout;         // 40
extern const FixedCounterLayout kVirtNodeLayout;          // 28
extern const FixedCounterLayout kVirtCpuLayout;           // 12
extern const FixedCounterLayout kVirtMemoryLayout;        // 16
extern const FixedCounterLayout kVirtDiskIoLayout;        // 52
extern const FixedCounterLayout kVirtNetIoLayout;         // 40
extern const FixedCounterLayout kMemcacheLayout;          // 144
extern const FixedCounterLayout kHttpLayout;              // 60
extern const FixedCounterLayout kAppTransactionsLayout;   // 16

// The body with field i holding values[i]; fields past the given values
// hold their field number (i + 1), so every field is told apart.
Xdr fixedCounterBody(const FixedCounterLayout& layout, const std::vector<uint64_t>& values = {});
// The same body as a version 5 block: tag, length, body.
Xdr fixedCounterBlock(const FixedCounterLayout& layout, const std::vector<uint64_t>& values = {});

// Host description body: name, 16-byte UUID, machine type, OS name, release.
Xdr hostDescriptionBody(const std::string& hostName, const std::array<uint8_t, 16>& uuid,
                        uint32_t machineType, uint32_t osName, const std::string& osRelease);

struct HostAdapter {
  uint32_t ifIndex;
  std::vector<std::array<uint8_t, 6>> macs;
};
// Host adapters body: the count, then per adapter its ifIndex, MAC count
// and MACs (6 bytes and 2 zero fill bytes each).
Xdr hostAdaptersBody(const std::vector<HostAdapter>& adapters);

// A compact version 5 counter sample of an Ethernet switch port: the
// generic interface block and the Ethernet block, plausible values.
Xdr switchPortCounterSample(uint32_t sequence, uint32_t ifIndex);

// One version 5 datagram holding one compact counter sample (sequence 1,
// source 0:1) with the given blocks, decoded by sflowdump.
RunResult decodeCounterBlocks(const std::vector<Xdr>& blocks, const std::vector<std::string>& extraArgs = {});
// The lines that the sample's blocks printed: those after "sourceId ..."
// up to (not including) the sample's end line or, after a failure, the
// datagram's end line.
std::string blockLines(const std::string& out);
