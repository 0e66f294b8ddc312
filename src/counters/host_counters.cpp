// Host counter blocks (tags 0:2000 to 0:2006).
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

// A counted string kept up to size - 1 bytes; its line is printed only
// when the string is not empty.
void decodeHostString(SampleRecord& r, const char* key, char* buf, size_t size) {
  if (readString(r, buf, size) != 0) textStr(key, buf);
}

void decodeUuid(SampleRecord& r) {
  static const char hex[] = "0123456789abcdef";
  const uint8_t* uuid = takeBytes(r, kUuidBytes);
  char text[2 * kUuidBytes + 1];
  for (uint32_t i = 0; i < kUuidBytes; ++i) {
    text[2 * i] = hex[uuid[i] >> 4];
    text[2 * i + 1] = hex[uuid[i] & 0xF];
  }
  text[2 * kUuidBytes] = '\0';
  textOut("UUID %s\n", text);
}

void decodeAdapter(SampleRecord& r, uint32_t adapter) {
  textOut("adaptor_%u_ifIndex %u\n", adapter, readU32(r));
  uint32_t macs = readU32(r);
  textOut("adaptor_%u_MACs %u\n", adapter, macs);
  for (uint32_t j = 0; j < macs; ++j) {
    const uint8_t* mac = takeBytes(r, kMacWireBytes);
    textOut("adaptor_%u_MAC_%u %02x%02x%02x%02x%02x%02x\n", adapter, j, mac[0], mac[1], mac[2],
            mac[3], mac[4], mac[5]);
  }
}

}  // namespace

void decodeHostDescription(SampleRecord& r) {
  char hostName[kHostNameSize];
  char osRelease[kOsReleaseSize];
  decodeHostString(r, "hostname", hostName, sizeof hostName);
  decodeUuid(r);
  textU32("machine_type", readU32(r));
  textU32("os_name", readU32(r));
  decodeHostString(r, "os_release", osRelease, sizeof osRelease);
}

void decodeHostAdapters(SampleRecord& r) {
  uint32_t adapters = readU32(r);
  for (uint32_t i = 0; i < adapters; ++i) decodeAdapter(r, i);
}

void decodeHostParent(SampleRecord& r) { decodeFields(r, kHostParent); }
void decodeHostCpu(SampleRecord& r) { decodeFields(r, kHostCpu); }
void decodeHostMemory(SampleRecord& r) { decodeFields(r, kHostMemory); }
void decodeHostDiskIo(SampleRecord& r) { decodeFields(r, kHostDiskIo); }
void decodeHostNetIo(SampleRecord& r) { decodeFields(r, kHostNetIo); }
