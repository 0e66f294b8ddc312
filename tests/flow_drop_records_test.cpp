// The flow records of drops and transit delays (0:1036 to 0:1042).
#include <gtest/gtest.h>

#include "flow/records.h"
#include "kit/app_records.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Checks the small records about drops, queues and delays, first one decoder at a time and then
// inside a flow sample. The table tests call each decoder on a bare body: a complete body must be
// consumed to its last byte with abort code 0, and a cut one must stop with abort code 1. Only the
// last test goes through decodeDatagrams, so it is the one that ties each tag to its decoder.
TEST(DropRecords, PrintTheirFields) {
  struct Case {
    const char* name;
    RecordDecoder decoder;
    Xdr body;
    std::string out;
  };
  // An empty string prints no line, but a zero number does. A function record with an empty symbol
  // therefore prints nothing and still counts as decoded.
  const Case cases[] = {
      {"egress queue", decodeEgressQueue, Xdr().u32(7), "egress_queue 7\n"},
      {"acl", decodeExtendedAcl, extendedAclBody(42, "edge-in", 2),
       "acl_number 42\nacl_name edge-in\nacl_direction 2\n"},
      {"acl without a name", decodeExtendedAcl, extendedAclBody(0, "", 0), "acl_number 0\nacl_direction 0\n"},
      {"function", decodeExtendedFunction, Xdr().str("kfree_skb"), "function_symbol kfree_skb\n"},
      {"function without a symbol", decodeExtendedFunction, Xdr().str(""), ""},
      {"transit at its ceiling", decodeExtendedTransit, Xdr().u32(0xFFFFFFFF), "transit_delay_nS 4294967295\n"},
      {"queue", decodeExtendedQueue, Xdr().u32(65536), "queue_depth_bytes 65536\n"},
      {"hw trap", decodeHwTrap, hwTrapBody("l2_drops", "ingress_vlan_filter"),
       "hw_trap_group l2_drops\nhw_trap_name ingress_vlan_filter\n"},
      {"hw trap without a group", decodeHwTrap, hwTrapBody("", "ttl_value_is_too_small"),
       "hw_trap_name ttl_value_is_too_small\n"},
      {"linux drop reason", decodeLinuxDropReason, Xdr().str("NETFILTER_DROP"),
       "linux_drop_reason NETFILTER_DROP\n"},
      {"long symbol keeps 255 characters", decodeExtendedFunction, Xdr().str(std::string(300, 's')),
       "function_symbol " + std::string(255, 's') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRun run = runRecordDecoder(c.decoder, c.body);
    EXPECT_EQ(run.abortCode, 0);
    // For the 300-character symbol this means that the 45 dropped characters are consumed too.
    EXPECT_EQ(run.consumed, c.body.size());
    EXPECT_EQ(run.out, c.out);
  }
}

// Fields are printed as they are read, so the output of a cut body is the beginning of the full
// one.
TEST(DropRecords, CutOffBodiesAbandonTheDatagram) {
  struct Case {
    const char* name;
    RecordDecoder decoder;
    Xdr body;
    std::string out;  // what was printed before the end
  };
  // The ACL body has the number at 0, the name length at 4, seven characters and a pad byte from
  // 8, and the direction at 16. Cutting at 10 leaves two characters of the name; cutting at 16
  // removes just the direction. The trap body is cut at 14, halfway through the length word of the
  // second string.
  const Case cases[] = {
      {"acl name past the end", decodeExtendedAcl, extendedAclBody(42, "edge-in", 2).truncated(10),
       "acl_number 42\n"},
      {"acl without its direction", decodeExtendedAcl, extendedAclBody(42, "edge-in", 2).truncated(16),
       "acl_number 42\nacl_name edge-in\n"},
      {"hw trap name past the end", decodeHwTrap, hwTrapBody("l2_drops", "x").truncated(14),
       "hw_trap_group l2_drops\n"},
      {"empty transit body", decodeExtendedTransit, Xdr(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRun run = runRecordDecoder(c.decoder, c.body);
    EXPECT_EQ(run.abortCode, 1);
    EXPECT_EQ(run.out, c.out);
  }
}

// The records are found by their tags inside a flow sample.
TEST(DropRecords, DispatchedFromAFlowSample) {
  // The tags are deliberately out of numeric order, and the dump must keep the order in which they
  // were sent.
  Xdr d = datagram({flowSample({}, {wordRecord(kFlowEgressQueue, 2), wordRecord(kFlowExtendedQueue, 1500),
                                    wordRecord(kFlowExtendedTransit, 830),
                                    stringRecord(kFlowExtendedFunction, "ip_rcv_finish"),
                                    stringRecord(kFlowLinuxDropReason, "OTHERHOST")})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.err, kPcapBanner);
  // oneFlowSampleDump supplies the text around the records, so only their own lines are spelled
  // out.
  EXPECT_EQ(r.out, oneFlowSampleDump(d,
                                     "flowBlock_tag 0:1036\negress_queue 2\n"
                                     "flowBlock_tag 0:1040\nqueue_depth_bytes 1500\n"
                                     "flowBlock_tag 0:1039\ntransit_delay_nS 830\n"
                                     "flowBlock_tag 0:1038\nfunction_symbol ip_rcv_finish\n"
                                     "flowBlock_tag 0:1042\nlinux_drop_reason OTHERHOST\n"));
}

}  // namespace
