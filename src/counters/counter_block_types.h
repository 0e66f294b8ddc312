// The counter blocks this program decodes, one row each. Version 5
// counter samples dispatch through these rows, and the version 2/4
// samples name their blocks by them.
#pragma once

#include <cstdint>

#include "counters/counter_blocks.h"
#include "decode/decoder.h"
#include "decode/field_key.h"
#include "decode/rows_by_tag.h"

using BlockDecoder = void (*)(Decoder&);
// A decoder that needs the block's declared body length (the LAG block,
// whose MAC layout the length tells).
using SizedBlockDecoder = void (*)(Decoder&, uint32_t length);

// One row per counter block this program decodes: its tag, the name of
// its JSON object (after the structure name of the sFlow document that
// defines it), its decoder (exactly one of the two is set) and the groups
// of the sample record it fills.
struct CounterBlockType {
  constexpr CounterBlockType(uint32_t t, FieldKey n, BlockDecoder d, uint32_t g = 0)
      : tag(t), name(n), decode(d), groups(g) {}
  constexpr CounterBlockType(uint32_t t, FieldKey n, SizedBlockDecoder d, uint32_t g = 0)
      : tag(t), name(n), decodeSized(d), groups(g) {}

  uint32_t tag;  // enterprise << 12 | format, matched on all 32 bits
  FieldKey name;
  BlockDecoder decode = nullptr;
  SizedBlockDecoder decodeSized = nullptr;
  uint32_t groups = 0;  // SampleGroup bits
};

constexpr uint32_t blockTag(uint32_t enterprise, uint32_t format) { return enterprise << 12 | format; }

inline constexpr CounterBlockType kCounterBlockTypes[] = {
    {blockTag(0, 1), "generic_interface", decodeGenericInterfaceCounters, kInterfaceCountersGroup},
    {blockTag(0, 2), "ethernet_interface", decodeEthernetCounters},
    {blockTag(0, 3), "tokenring", decodeTokenRingCounters},
    {blockTag(0, 4), "vg", decodeVgCounters},
    {blockTag(0, 5), "vlan", decodeVlanCounters},
    {blockTag(0, 6), "ieee80211", decode80211Counters},
    {blockTag(0, 1001), "processor", decodeProcessorCounters},
    {blockTag(0, 1002), "radio_utilization", decodeRadioCounters},
    {blockTag(0, 2000), "host_descr", decodeHostDescription},
    {blockTag(0, 2001), "host_adapters", decodeHostAdapters},
    {blockTag(0, 2002), "host_parent", decodeHostParent},
    {blockTag(0, 2003), "host_cpu", decodeHostCpu},
    {blockTag(0, 2004), "host_memory", decodeHostMemory},
    {blockTag(0, 2005), "host_disk_io", decodeHostDiskIo},
    {blockTag(0, 2006), "host_net_io", decodeHostNetIo},
    {blockTag(0, 2100), "virt_node", decodeVirtNode},
    {blockTag(0, 2101), "virt_cpu", decodeVirtCpu},
    {blockTag(0, 2102), "virt_memory", decodeVirtMemory},
    {blockTag(0, 2103), "virt_disk_io", decodeVirtDiskIo},
    {blockTag(0, 2104), "virt_net_io", decodeVirtNetIo},
    {blockTag(0, 2200), "memcache_counters_deprecated", decodeMemcacheCounters},
    {blockTag(0, 2201), "http_counters", decodeHttpCounters},
    {blockTag(4300, 5), "transaction_counters", decodeAppCounters},
    // Interface level, newer structures.
    {blockTag(0, 7), "lag_port_stats", decodeLagPortStats},
    {blockTag(0, 10), "sfp", decodeSfpCounters},
    {blockTag(0, 1004), "of_port", decodeOpenFlowPort},
    {blockTag(0, 1005), "port_name", decodePortName, kPortNameGroup},
    // Host.
    {blockTag(0, 2007), "mib2_ip_group", decodeMib2IpGroup},
    {blockTag(0, 2008), "mib2_icmp_group", decodeMib2IcmpGroup},
    {blockTag(0, 2009), "mib2_tcp_group", decodeMib2TcpGroup},
    {blockTag(0, 2010), "mib2_udp_group", decodeMib2UdpGroup},
    {blockTag(5703, 1), "nvidia_gpu", decodeNvidiaGpuCounters},
    {blockTag(0, 2207), "ovs_dp_stats", decodeOvsDatapathCounters},
    // Application.
    {blockTag(0, 2105), "jvm_runtime", decodeJvmRuntime},
    {blockTag(0, 2106), "jvm_statistics", decodeJvmStatistics},
    {blockTag(0, 2202), "app_operations", decodeAppOperations},
    {blockTag(0, 2203), "app_resources", decodeAppResources},
    {blockTag(0, 2204), "memcache_counters", decodeMemcacheCountersCurrent},
    {blockTag(0, 2206), "app_workers", decodeAppWorkers},
    // Environment.
    {blockTag(0, 3000), "energy", decodeEnergyCounters},
    {blockTag(0, 3001), "temperature", decodeTemperatureCounters},
    {blockTag(0, 3002), "humidity", decodeHumidityCounters},
    {blockTag(0, 3003), "fans", decodeFanCounters},
};

// The row of a counter block tag, or null when no decoder knows it.
constexpr const CounterBlockType* findCounterBlockType(uint32_t tag) {
  return RowsByTag<kCounterBlockTypes>::find(tag);
}
