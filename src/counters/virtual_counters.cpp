// Virtual-node counter blocks (tags 0:2100 to 0:2104).
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;

// The two memory sizes are u64 and start at offsets 8 and 16; the block is 28 bytes.
constexpr CounterField kVirtNode[] = {
    {"vnode_mhz", W::u32},
    {"vnode_cpus", W::u32},
    {"vnode_memory", W::u64},
    {"vnode_memory_free", W::u64},
    {"vnode_num_domains", W::u32},
};

// Three u32 fields, 12 bytes; the CPU time is 32 bits wide, so it wraps at 2^32.
constexpr CounterField kVirtCpu[] = {
    {"vcpu_state", W::u32},
    {"vcpu_cpu_mS", W::u32},
    {"vcpu_cpuCount", W::u32},
};

// Two u64 fields, 16 bytes.
constexpr CounterField kVirtMemory[] = {
    {"vmem_memory", W::u64},
    {"vmem_maxMemory", W::u64},
};

// Request counts are u32 but byte counts u64: vdsk_rd_req lies at offset 24, vdsk_rd_bytes at 28,
// and the block ends at 52.
constexpr CounterField kVirtDiskIo[] = {
    {"vdsk_capacity", W::u64},
    {"vdsk_allocation", W::u64},
    {"vdsk_available", W::u64},
    {"vdsk_rd_req", W::u32},
    {"vdsk_rd_bytes", W::u64},
    {"vdsk_wr_req", W::u32},
    {"vdsk_wr_bytes", W::u64},
    {"vdsk_errs", W::u32},
};

// Two halves of the same shape, 8 + 3 * 4 = 20 bytes each: in first, then out.
constexpr CounterField kVirtNetIo[] = {
    {"vnio_bytes_in", W::u64},
    {"vnio_pkts_in", W::u32},
    {"vnio_errs_in", W::u32},
    {"vnio_drops_in", W::u32},
    {"vnio_bytes_out", W::u64},
    {"vnio_pkts_out", W::u32},
    {"vnio_errs_out", W::u32},
    {"vnio_drops_out", W::u32},
};

}  // namespace

// As with the other tables, the whole block is read in table order.
void decodeVirtNode(Decoder& d) { decodeFields(d, kVirtNode); }
void decodeVirtCpu(Decoder& d) { decodeFields(d, kVirtCpu); }
void decodeVirtMemory(Decoder& d) { decodeFields(d, kVirtMemory); }
void decodeVirtDiskIo(Decoder& d) { decodeFields(d, kVirtDiskIo); }
void decodeVirtNetIo(Decoder& d) { decodeFields(d, kVirtNetIo); }
