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

void decodeEgressQueue(Decoder& d) { d.u32("egress_queue", d.reader.u32()); }

void decodeExtendedAcl(Decoder& d) {
  d.u32("acl_number", d.reader.u32());
  printString(d, "acl_name");
  d.u32("acl_direction", d.reader.u32());
}

void decodeExtendedFunction(Decoder& d) { printString(d, "function_symbol"); }

void decodeExtendedTransit(Decoder& d) { d.u32("transit_delay_nS", d.reader.u32()); }

void decodeExtendedQueue(Decoder& d) { d.u32("queue_depth_bytes", d.reader.u32()); }

void decodeHwTrap(Decoder& d) {
  printString(d, "hw_trap_group");
  printString(d, "hw_trap_name");
}

void decodeLinuxDropReason(Decoder& d) { printString(d, "linux_drop_reason"); }
