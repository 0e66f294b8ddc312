/*
 * Builds counter blocks and samples, has them decoded, and cuts the printed block lines out of the
 * result. Blocks of fixed-width fields are described by layout tables, which drive one shared body
 * writer and the size sum. Blocks with strings, lists or raw bytes have a writer of their own,
 * which returns the body without tag and length. decodeCounterBlocks wraps finished blocks in one
 * sample and one datagram, and blockLines then relies on the source id chosen there.
 */
#include "kit/counter_blocks.h"

#include "kit/sflow.h"

const FixedCounterLayout kGenericInterfaceLayout = {
    counterTag::kGenericInterface, {4, 4, 8, 4, 4, 8, 4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4}};
// The parentheses matter: (13, 4) makes thirteen fields of 4 bytes, 52 in all, while {13, 4} would
// make two fields of widths 13 and 4.
const FixedCounterLayout kEthernetLayout = {counterTag::kEthernet, std::vector<int>(13, 4)};
const FixedCounterLayout kTokenRingLayout = {counterTag::kTokenRing, std::vector<int>(18, 4)};
const FixedCounterLayout kVgLayout = {counterTag::kVg, {4, 8, 4, 8, 4, 4, 4, 4, 4, 8, 4, 8, 8, 8}};
const FixedCounterLayout kVlanLayout = {counterTag::kVlan, {4, 8, 4, 4, 4, 4}};
const FixedCounterLayout k80211Layout = {counterTag::k80211, std::vector<int>(20, 4)};
const FixedCounterLayout kProcessorLayout = {counterTag::kProcessor, {4, 4, 4, 8, 8}};
const FixedCounterLayout kRadioLayout = {counterTag::kRadio, {4, 4, 4}};
const FixedCounterLayout kHostParentLayout = {counterTag::kHostParent, {4, 4}};
const FixedCounterLayout kHostCpuLayout = {counterTag::kHostCpu, std::vector<int>(17, 4)};
const FixedCounterLayout kHostMemoryLayout = {counterTag::kHostMemory, {8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4}};
const FixedCounterLayout kHostDiskIoLayout = {counterTag::kHostDiskIo, {8, 8, 4, 4, 8, 4, 4, 8, 4}};
const FixedCounterLayout kHostNetIoLayout = {counterTag::kHostNetIo, {8, 4, 4, 4, 8, 4, 4, 4}};
const FixedCounterLayout kVirtNodeLayout = {counterTag::kVirtNode, {4, 4, 8, 8, 4}};
const FixedCounterLayout kVirtCpuLayout = {counterTag::kVirtCpu, {4, 4, 4}};
const FixedCounterLayout kVirtMemoryLayout = {counterTag::kVirtMemory, {8, 8}};
const FixedCounterLayout kVirtDiskIoLayout = {counterTag::kVirtDiskIo, {8, 8, 8, 4, 8, 4, 8, 4}};
const FixedCounterLayout kVirtNetIoLayout = {counterTag::kVirtNetIo, {8, 4, 4, 4, 8, 4, 4, 4}};
// Thirty 4-byte and three 8-byte fields: 120 + 24 = 144 bytes. The position of each 8 counts as
// much as the sum, since a swapped width shifts the fields after it.
const FixedCounterLayout kMemcacheLayout = {counterTag::kMemcache,
                                            {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                             4, 4, 4, 4, 4, 8, 8, 4, 4, 4, 4, 4, 8, 4, 4, 4}};
const FixedCounterLayout kHttpLayout = {counterTag::kHttp, std::vector<int>(15, 4)};
const FixedCounterLayout kAppTransactionsLayout = {counterTag::kAppTransactions, {4, 4, 8}};
const FixedCounterLayout kOpenFlowPortLayout = {counterTag::kOpenFlowPort, {8, 4}};
const FixedCounterLayout kMib2IpLayout = {counterTag::kMib2Ip, std::vector<int>(19, 4)};
const FixedCounterLayout kMib2IcmpLayout = {counterTag::kMib2Icmp, std::vector<int>(25, 4)};
const FixedCounterLayout kMib2TcpLayout = {counterTag::kMib2Tcp, std::vector<int>(15, 4)};
const FixedCounterLayout kMib2UdpLayout = {counterTag::kMib2Udp, std::vector<int>(7, 4)};
const FixedCounterLayout kNvidiaGpuLayout = {counterTag::kNvidiaGpu, {4, 4, 4, 4, 8, 8, 4, 4, 4, 4}};
const FixedCounterLayout kOvsDatapathLayout = {counterTag::kOvsDatapath, std::vector<int>(6, 4)};
const FixedCounterLayout kJvmStatisticsLayout = {counterTag::kJvmStatistics,
                                                 {8, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}};
const FixedCounterLayout kAppResourcesLayout = {counterTag::kAppResources, {4, 4, 8, 8, 4, 4, 4, 4}};
// Twenty-seven 4-byte fields, then four 8-byte ones: 108 + 32 = 140 bytes.
const FixedCounterLayout kMemcacheCurrentLayout = {counterTag::kMemcacheCurrent,
                                                   {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                                    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8}};
const FixedCounterLayout kAppWorkersLayout = {counterTag::kAppWorkers, std::vector<int>(5, 4)};
const FixedCounterLayout kEnergyLayout = {counterTag::kEnergy, std::vector<int>(6, 4)};
const FixedCounterLayout kTemperatureLayout = {counterTag::kTemperature, {4, 4, 4}};
const FixedCounterLayout kHumidityLayout = {counterTag::kHumidity, {4}};
const FixedCounterLayout kFansLayout = {counterTag::kFans, {4, 4, 4}};

// Kept by hand: a layout left out here is skipped by whatever walks the list.
const std::vector<const FixedCounterLayout*> kAllFixedCounterLayouts = {
    &kGenericInterfaceLayout, &kEthernetLayout,      &kTokenRingLayout,       &kVgLayout,
    &kVlanLayout,             &k80211Layout,         &kProcessorLayout,       &kRadioLayout,
    &kHostParentLayout,       &kHostCpuLayout,       &kHostMemoryLayout,      &kHostDiskIoLayout,
    &kHostNetIoLayout,        &kVirtNodeLayout,      &kVirtCpuLayout,         &kVirtMemoryLayout,
    &kVirtDiskIoLayout,       &kVirtNetIoLayout,     &kMemcacheLayout,        &kHttpLayout,
    &kAppTransactionsLayout,  &kOpenFlowPortLayout,  &kMib2IpLayout,          &kMib2IcmpLayout,
    &kMib2TcpLayout,          &kMib2UdpLayout,       &kNvidiaGpuLayout,       &kOvsDatapathLayout,
    &kJvmStatisticsLayout,    &kAppResourcesLayout,  &kMemcacheCurrentLayout, &kAppWorkersLayout,
    &kEnergyLayout,           &kTemperatureLayout,   &kHumidityLayout,        &kFansLayout,
};

// For the VLAN layout this is 4 + 8 + 4 + 4 + 4 + 4 = 28.
size_t fixedCounterSize(const FixedCounterLayout& layout) {
  size_t n = 0;
  for (int w : layout.widths) n += static_cast<size_t>(w);
  return n;
}

// Widths must be 4 or 8. Anything but 8 is written as 32 bits, so another width would make the
// body disagree with fixedCounterSize.
Xdr fixedCounterBody(const FixedCounterLayout& layout, const std::vector<uint64_t>& values) {
  Xdr x;
  for (size_t i = 0; i < layout.widths.size(); ++i) {
    // With values {7} the processor layout's five fields hold 7, 2, 3, 4, 5. A given 0 stays 0,
    // and values beyond the last field are ignored.
    uint64_t v = i < values.size() ? values[i] : i + 1;
    if (layout.widths[i] == 8) {
      x.u64(v);
    } else {
      // Only the low 32 bits survive: 10000000000 in a 4-byte field becomes 1410065408.
      x.u32(static_cast<uint32_t>(v));
    }
  }
  return x;
}

Xdr fixedCounterBlock(const FixedCounterLayout& layout, const std::vector<uint64_t>& values) {
  return tagged(layout.tag, fixedCounterBody(layout, values));
}

Xdr hostDescriptionBody(const std::string& hostName, const std::array<uint8_t, 16>& uuid,
                        uint32_t machineType, uint32_t osName, const std::string& osRelease) {
  Xdr x;
  // The UUID has a fixed size, so it goes in raw without a length word.
  x.str(hostName).raw(uuid.data(), uuid.size()).u32(machineType).u32(osName).str(osRelease);
  return x;
}

Xdr hostAdaptersBody(const std::vector<HostAdapter>& adapters) {
  Xdr x;
  x.u32(static_cast<uint32_t>(adapters.size()));
  for (const HostAdapter& a : adapters) {
    x.u32(a.ifIndex).u32(static_cast<uint32_t>(a.macs.size()));
    // The fill keeps the next field on a 4-byte boundary. One adapter with two MACs gives 4 + 8 +
    // 2 * 8 = 28 bytes.
    for (const auto& m : a.macs) x.raw(m.data(), m.size()).raw({0, 0});
  }
  return x;
}

Xdr lagPortStatsBody(const LagPortStats& lag, bool padded) {
  Xdr x;
  x.raw(lag.actorSystemId.data(), 6);
  // Both fills follow the same flag: the aggregator id starts at byte 16 with them and at byte 12
  // without.
  if (padded) x.raw({0, 0});
  x.raw(lag.partnerSystemId.data(), 6);
  if (padded) x.raw({0, 0});
  x.u32(lag.attachedAggId).raw(lag.state.data(), 4);
  for (uint32_t v : lag.pdus) x.u32(v);
  return x;
}

Xdr sfpBody(uint32_t moduleId, uint32_t moduleLanes, uint32_t supplyVoltage, int32_t temperature,
            const std::vector<SfpLane>& lanes) {
  Xdr x;
  // The lane count comes from the list, while moduleLanes is written as given, so the two may
  // differ. The body is 20 bytes plus 40 per lane: 100 for two lanes.
  x.u32(moduleId).u32(moduleLanes).u32(supplyVoltage).i32(temperature).u32(static_cast<uint32_t>(lanes.size()));
  for (const SfpLane& l : lanes) {
    x.u32(l.index).u32(l.txBiasCurrent).u32(l.txPower).u32(l.txPowerMin).u32(l.txPowerMax).u32(l.txWavelength);
    x.u32(l.rxPower).u32(l.rxPowerMin).u32(l.rxPowerMax).u32(l.rxWavelength);
  }
  return x;
}

Xdr jvmRuntimeBody(const std::string& name, const std::string& vendor, const std::string& version) {
  Xdr x;
  x.str(name).str(vendor).str(version);
  return x;
}

Xdr appOperationsBody(const std::string& application, const std::array<uint32_t, 11>& counts) {
  Xdr x;
  x.str(application);
  for (uint32_t c : counts) x.u32(c);
  return x;
}

Xdr switchPortCounterSample(uint32_t sequence, uint32_t ifIndex) {
  // The totals grow with the sequence, so successive samples look like live traffic: sequence 2
  // gives in = 1234567893123. The ull factor makes the product 64 bits wide, so a large sequence
  // does not wrap it.
  uint64_t in = 1234567890123ull + sequence * 1500ull;
  uint64_t out = 987654321098ull + sequence * 1400ull;
  // All nineteen fields are given, so none falls back to its field number.
  Xdr generic = fixedCounterBlock(kGenericInterfaceLayout,
                                  {ifIndex, 6, 10000000000ull, 1, 3, in, 100000 + sequence, 200, 30, 0, 0,
                                   0, out, 90000 + sequence, 150, 20, 0, 0, 0});
  // The zeros must be spelled out; an empty list would fill the fields with 1 to 13.
  Xdr ethernet = fixedCounterBlock(kEthernetLayout, std::vector<uint64_t>(13, 0));
  return counterSample(sequence, 0, ifIndex, {generic, ethernet});
}

RunResult decodeCounterBlocks(const std::vector<Xdr>& blocks, const std::vector<std::string>& extraArgs) {
  // Source 0:1 is what blockLines searches for; change both together.
  return decodeDatagrams({datagram({counterSample(1, 0, 1, blocks)})}, extraArgs);
}

std::string blockLines(const std::string& out) {
  static const std::string sourceLine = "sourceId 0:1\n";
  size_t start = out.find(sourceLine);
  // Returning the whole output lets a failed comparison show what was printed instead.
  if (start == std::string::npos) return "<no sample in: " + out + ">";
  start += sourceLine.size();
  size_t end = out.find("endSample   ----------------------\n", start);
  // Both searches begin at start, so earlier text cannot match. If neither end line is found, the
  // rest of the output is returned.
  if (end == std::string::npos) end = out.find("endDatagram   =================================\n", start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
