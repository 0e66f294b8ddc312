// Flow records that come with discarded packets and transit delays:
// 0:1036 to 0:1042. They print their fields and store nothing.
#include "flow/records.h"

namespace {

// Room for a string<> field: 255 characters and the NUL.
constexpr size_t kDropStringSize = 256;

// A counted string, printed only when it is not empty.
void printString(Decoder& d, FieldKey key) {
  char buf[kDropStringSize];
  decodeString(d, key, buf, sizeof buf);
}

}  // namespace

void decodeEgressQueue(Decoder& d) { d.u32("egress_queue", readU32(d.record)); }

void decodeExtendedAcl(Decoder& d) {
  SampleRecord& r = d.record;
  d.u32("acl_number", readU32(r));
  printString(d, "acl_name");
  d.u32("acl_direction", readU32(r));
}

void decodeExtendedFunction(Decoder& d) { printString(d, "function_symbol"); }

void decodeExtendedTransit(Decoder& d) { d.u32("transit_delay_nS", readU32(d.record)); }

void decodeExtendedQueue(Decoder& d) { d.u32("queue_depth_bytes", readU32(d.record)); }

void decodeHwTrap(Decoder& d) {
  printString(d, "hw_trap_group");
  printString(d, "hw_trap_name");
}

void decodeLinuxDropReason(Decoder& d) { printString(d, "linux_drop_reason"); }
