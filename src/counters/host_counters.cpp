// Host counter blocks (tags 0:2000 to 0:2006), the NVIDIA GPU totals
// (5703:1) and the Open vSwitch kernel datapath (0:2207). The MIB-2 groups
// are in mib2_counters.cpp.
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;

constexpr size_t kHostNameSize = 64;   // keeps 63 bytes
constexpr size_t kOsReleaseSize = 32;  // keeps 31 bytes
constexpr uint32_t kUuidBytes = 16;
constexpr uint32_t kMacWireBytes = 8;  // 6 bytes and 2 fill bytes

constexpr CounterField kHostParent[] = {
    {"parent_dsClass", W::u32},
    {"parent_dsIndex", W::u32},
};

// The first three words are float bits, not integers: 0x3FC00000 is printed as 1.500. All 17
// fields are one word, 68 bytes.
constexpr CounterField kHostCpu[] = {
    {"cpu_load_one", W::loadAverage},
    {"cpu_load_five", W::loadAverage},
    {"cpu_load_fifteen", W::loadAverage},
    {"cpu_proc_run", W::u32},
    {"cpu_proc_total", W::u32},
    {"cpu_num", W::u32},
    {"cpu_speed", W::u32},
    {"cpu_uptime", W::u32},
    {"cpu_user", W::u32},
    {"cpu_nice", W::u32},
    {"cpu_system", W::u32},
    {"cpu_idle", W::u32},
    {"cpu_wio", W::u32},
    {"cpuintr", W::u32},
    {"cpu_sintr", W::u32},
    {"cpuinterrupts", W::u32},
    {"cpu_contexts", W::u32},
};

constexpr CounterField kHostMemory[] = {
    {"mem_total", W::u64},
    {"mem_free", W::u64},
    {"mem_shared", W::u64},
    {"mem_buffers", W::u64},
    {"mem_cached", W::u64},
    {"swap_total", W::u64},
    {"swap_free", W::u64},
    {"page_in", W::u32},
    {"page_out", W::u32},
    {"swap_in", W::u32},
    {"swap_out", W::u32},
};

// Four u64 and five u32 fields in mixed order, 4 * 8 + 5 * 4 = 52 bytes; the widths must stay with
// their rows.
constexpr CounterField kHostDiskIo[] = {
    {"disk_total", W::u64},
    {"disk_free", W::u64},
    {"disk_partition_max_used", W::u32},
    {"disk_reads", W::u32},
    {"disk_bytes_read", W::u64},
    {"disk_read_time", W::u32},
    {"disk_writes", W::u32},
    {"disk_bytes_written", W::u64},
    {"disk_write_time", W::u32},
};

constexpr CounterField kHostNetIo[] = {
    {"nio_bytes_in", W::u64},
    {"nio_pkts_in", W::u32},
    {"nio_errs_in", W::u32},
    {"nio_drops_in", W::u32},
    {"nio_bytes_out", W::u64},
    {"nio_pkts_out", W::u32},
    {"nio_errs_out", W::u32},
    {"nio_drops_out", W::u32},
};

constexpr CounterField kNvidiaGpu[] = {
    {"nvml_device_count", W::u32},
    {"nvml_processes", W::u32},
    {"nvml_gpu_time", W::u32},
    {"nvml_mem_time", W::u32},
    {"nvml_mem_total", W::u64},
    {"nvml_mem_free", W::u64},
    {"nvml_ecc_errors", W::u32},
    {"nvml_energy", W::u32},
    {"nvml_temperature", W::u32},
    {"nvml_fan_speed", W::u32},
};

constexpr CounterField kOvsDatapath[] = {
    {"ovs_dp_hits", W::u32},      {"ovs_dp_misses", W::u32}, {"ovs_dp_lost", W::u32},
    {"ovs_dp_mask_hits", W::u32}, {"ovs_dp_flows", W::u32},  {"ovs_dp_masks", W::u32},
};

void decodeUuid(Decoder& d) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // Taken before the check for output, so that the reader moves past the 16 bytes even when
  // nothing is printed.
  const uint8_t* uuid = d.reader.takeBytes(kUuidBytes);
  if (!d.fields()) return;
  char text[2 * kUuidBytes];
  for (uint32_t i = 0; i < kUuidBytes; ++i) {
    // High half first, so the text reads in wire order: byte 0x3f gives '3' (0x3f >> 4) and 'f'
    // (0x3f & 0xF). No dashes are put in.
    text[2 * i] = kHexDigits[uuid[i] >> 4];
    text[2 * i + 1] = kHexDigits[uuid[i] & 0xF];
  }
  // The 32 characters have no terminating zero, so the length is passed along.
  d.text("UUID", std::string_view(text, sizeof text));
}

// "adaptor_N_" followed by the rest of the key.
ShortText& adapterKey(ShortText& key, uint32_t adapter, std::string_view rest) {
  // Appends to the caller's key and returns it, so that more can be added: adapter 0 with "MAC_"
  // and then 1 gives "adaptor_0_MAC_1".
  return key.add("adaptor_").add(adapter).add("_").add(rest);
}

// Reads are kept apart from printing, so the same bytes are consumed with or without a sink. An
// adapter with two addresses takes 4 + 4 + 2 * 8 = 24 bytes; one with none ends after its count.
void decodeAdapter(Decoder& d, uint32_t adapter) {
  FieldSink* f = d.fields();
  uint32_t ifIndex = d.reader.u32();
  if (f) {
    ShortText key;
    f->u32(FieldKey(adapterKey(key, adapter, "ifIndex").view()), ifIndex);
  }
  uint32_t macs = d.reader.u32();
  if (f) {
    ShortText key;
    f->u32(FieldKey(adapterKey(key, adapter, "MACs").view()), macs);
  }
  for (uint32_t j = 0; j < macs; ++j) {
    const uint8_t* mac = d.reader.takeBytes(kMacWireBytes);
    if (f) {
      // A new key for each address, since add() appends; it is declared outside the call so that
      // it lives until the sink has used the view.
      ShortText key;
      f->mac(FieldKey(adapterKey(key, adapter, "MAC_").add(j).view()), mac);
    }
  }
}

}  // namespace

void decodeHostDescription(Decoder& d) {
  char hostName[kHostNameSize];
  char osRelease[kOsReleaseSize];
  // Strings of varying length stand at both ends of this block, so it is read call by call in wire
  // order. The two words in between are read as arguments, whether or not they are printed.
  decodeString(d, "hostname", hostName, sizeof hostName);
  decodeUuid(d);
  d.u32("machine_type", d.reader.u32());
  d.u32("os_name", d.reader.u32());
  decodeString(d, "os_release", osRelease, sizeof osRelease);
}

void decodeHostAdapters(Decoder& d) {
  uint32_t adapters = d.reader.u32();
  // Adapters vary in size with their address count, so the next one can only be found by decoding
  // this one in full. The index in the keys is the position in the block, from 0, not the ifIndex.
  for (uint32_t i = 0; i < adapters; ++i) decodeAdapter(d, i);
}

void decodeHostParent(Decoder& d) { decodeFields(d, kHostParent); }
void decodeHostCpu(Decoder& d) { decodeFields(d, kHostCpu); }
void decodeHostMemory(Decoder& d) { decodeFields(d, kHostMemory); }
void decodeHostDiskIo(Decoder& d) { decodeFields(d, kHostDiskIo); }
void decodeHostNetIo(Decoder& d) { decodeFields(d, kHostNetIo); }
void decodeNvidiaGpuCounters(Decoder& d) { decodeFields(d, kNvidiaGpu); }
void decodeOvsDatapathCounters(Decoder& d) { decodeFields(d, kOvsDatapath); }
