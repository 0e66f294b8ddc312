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
// The newer structures (sflow_lag, sflow_optics, sflow_openflow,
// sflow_host_ip, sflow_nvml, sflow_jvm, sflow_application, sflow_memcache,
// the Open vSwitch and environment blocks).
constexpr uint32_t kLagPortStats = sflowTag(0, 7);
constexpr uint32_t kSfp = sflowTag(0, 10);
constexpr uint32_t kOpenFlowPort = sflowTag(0, 1004);
constexpr uint32_t kPortName = sflowTag(0, 1005);
constexpr uint32_t kMib2Ip = sflowTag(0, 2007);
constexpr uint32_t kMib2Icmp = sflowTag(0, 2008);
constexpr uint32_t kMib2Tcp = sflowTag(0, 2009);
constexpr uint32_t kMib2Udp = sflowTag(0, 2010);
constexpr uint32_t kJvmRuntime = sflowTag(0, 2105);
constexpr uint32_t kJvmStatistics = sflowTag(0, 2106);
constexpr uint32_t kAppOperations = sflowTag(0, 2202);
constexpr uint32_t kAppResources = sflowTag(0, 2203);
constexpr uint32_t kMemcacheCurrent = sflowTag(0, 2204);
constexpr uint32_t kAppWorkers = sflowTag(0, 2206);
constexpr uint32_t kOvsDatapath = sflowTag(0, 2207);
constexpr uint32_t kEnergy = sflowTag(0, 3000);
constexpr uint32_t kTemperature = sflowTag(0, 3001);
constexpr uint32_t kHumidity = sflowTag(0, 3002);
constexpr uint32_t kFans = sflowTag(0, 3003);
constexpr uint32_t kNvidiaGpu = sflowTag(5703, 1);  // the word 23359489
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
// The fixed-layout blocks of the newer structures (signed fields are one
// word like the others).
extern const FixedCounterLayout kOpenFlowPortLayout;      // 12
extern const FixedCounterLayout kMib2IpLayout;            // 76
extern const FixedCounterLayout kMib2IcmpLayout;          // 100
extern const FixedCounterLayout kMib2TcpLayout;           // 60
extern const FixedCounterLayout kMib2UdpLayout;           // 28
extern const FixedCounterLayout kNvidiaGpuLayout;         // 48
extern const FixedCounterLayout kOvsDatapathLayout;       // 24
extern const FixedCounterLayout kJvmStatisticsLayout;     // 108
extern const FixedCounterLayout kAppResourcesLayout;      // 40
extern const FixedCounterLayout kMemcacheCurrentLayout;   // 140
extern const FixedCounterLayout kAppWorkersLayout;        // 20
extern const FixedCounterLayout kEnergyLayout;            // 24
extern const FixedCounterLayout kTemperatureLayout;       // 12
extern const FixedCounterLayout kHumidityLayout;          // 4
extern const FixedCounterLayout kFansLayout;              // 12
// Every fixed layout above, old and new, for tests that go over them all.
extern const std::vector<const FixedCounterLayout*> kAllFixedCounterLayouts;
// The body size in bytes of a fixed layout.
size_t fixedCounterSize(const FixedCounterLayout& layout);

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

// LAG port statistics (0:7): two MACs, the aggregator id, the four LACP
// state bytes and eight PDU counters.
struct LagPortStats {
  std::array<uint8_t, 6> actorSystemId;
  std::array<uint8_t, 6> partnerSystemId;
  uint32_t attachedAggId;
  std::array<uint8_t, 4> state;  // actor admin, actor oper, partner admin, partner oper
  std::array<uint32_t, 8> pdus;  // LACPDUs Rx, marker Rx, marker response Rx, unknown Rx,
                                 // illegal Rx, LACPDUs Tx, marker Tx, marker response Tx
};
// The standard's body (each MAC 6 bytes + 2 fill bytes, 56 bytes), or
// with `padded` false the form some agents send (6 bytes each, 52 bytes).
Xdr lagPortStatsBody(const LagPortStats& lag, bool padded = true);

// Pluggable optics (0:10): the module words, then the lane count and the
// lanes, ten words each.
struct SfpLane {
  uint32_t index;
  uint32_t txBiasCurrent;
  uint32_t txPower, txPowerMin, txPowerMax;
  uint32_t txWavelength;
  uint32_t rxPower, rxPowerMin, rxPowerMax;
  uint32_t rxWavelength;
};
Xdr sfpBody(uint32_t moduleId, uint32_t moduleLanes, uint32_t supplyVoltage, int32_t temperature,
            const std::vector<SfpLane>& lanes);

// JVM runtime (0:2105): three counted strings.
Xdr jvmRuntimeBody(const std::string& name, const std::string& vendor, const std::string& version);
// Application operations (0:2202): the application name and the eleven
// counts by status.
Xdr appOperationsBody(const std::string& application, const std::array<uint32_t, 11>& counts);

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
