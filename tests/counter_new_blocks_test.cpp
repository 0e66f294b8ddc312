// Counter blocks of the newer structures (shared/structures.md): LAG port
// statistics (both MAC layouts), optics, OpenFlow port and port name, the
// MIB-2 groups, the GPU and Open vSwitch blocks, the JVM and application
// blocks, the current memcache block and the environment blocks. Keys and
// sizes below are written from the structure tables, not from the decoder.
#include <gtest/gtest.h>

#include "kit/counter_blocks.h"
#include "kit/counter_fuzz.h"
#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/sflow.h"

namespace {

// The tests look for this text to be absent, which shows that the sample was abandoned before its
// end. The error text then says why.
const char* const kEndSample = "endSample   ----------------------\n";

// Standard error starts with the banner on every run compared here, so an expected text lists just
// what follows it.
std::string withBanner(const std::string& err) { return kPcapBanner + err; }

// A radio block after the block under test shows that the walk went on at
// the right place.
const std::string kRadioLines =
    "counterBlock_tag 0:1002\nradio_elapsed_time 1\nradio_on_channel_time 2\nradio_on_channel_busy_time 3\n";

// "key N\n" for every key, N counting from 1 (what fixedCounterBody puts
// into the fields).
std::string numberedLines(const std::vector<std::string>& keys) {
  // The index is zero based and the printed number is one more, so keys {"a", "b"} give "a 1" and
  // "b 2". It fits a block whose fields were left at their defaults and are printed as plain
  // numbers.
  std::string s;
  for (size_t i = 0; i < keys.size(); ++i) s += keys[i] + " " + std::to_string(i + 1) + "\n";
  return s;
}

// ---- Interface-level blocks ----

const LagPortStats kLag = {
    {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E},
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
    7,
    {0x3D, 0x3F, 0x05, 0xFF},
    {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007},
};

// The addresses print as twelve lower case hex digits without separators. The four state bytes
// print as unsigned decimals, so 0x3D gives 61, 0x3F gives 63 and 0xFF gives 255 rather than -1.
const std::string kLagLines =
    "counterBlock_tag 0:7\n"
    "dot3adAggPortActorSystemID 001b213c4d5e\n"
    "dot3adAggPortPartnerOperSystemID 020000000001\n"
    "dot3adAggPortAttachedAggID 7\n"
    "dot3adAggPortActorAdminState 61\n"
    "dot3adAggPortActorOperState 63\n"
    "dot3adAggPortPartnerAdminState 5\n"
    "dot3adAggPortPartnerOperState 255\n"
    "dot3adAggPortStatsLACPDUsRx 1000\n"
    "dot3adAggPortStatsMarkerPDUsRx 1001\n"
    "dot3adAggPortStatsMarkerResponsePDUsRx 1002\n"
    "dot3adAggPortStatsUnknownRx 1003\n"
    "dot3adAggPortStatsIllegalRx 1004\n"
    "dot3adAggPortStatsLACPDUsTx 1005\n"
    "dot3adAggPortStatsMarkerPDUsTx 1006\n"
    "dot3adAggPortStatsMarkerResponsePDUsTx 1007\n";

// The declared length picks the layout after rounding up to a multiple of four: 50 becomes 52 and
// selects the unpadded form, 54 becomes 56 and selects the standard one. Whichever is chosen, the
// printed lines must be identical.
TEST(LagPortStats, BothMacLayoutsPrintTheSameLines) {
  struct Case {
    const char* name;
    Xdr block;
  };
  // The standard's layout with fill bytes that are not zero.
  const std::vector<uint8_t> standard = lagPortStatsBody(kLag, true).data();
  Xdr fillSet;
  // Each address takes six bytes and is followed by two bytes of 0xEE. If the decoder took fill
  // for data, the partner address or the counters behind it would change.
  fillSet.raw(kLag.actorSystemId.data(), 6).raw({0xEE, 0xEE});
  fillSet.raw(kLag.partnerSystemId.data(), 6).raw({0xEE, 0xEE});
  // Offset 16 is where the standard layout leaves the two padded addresses, 2 * (6 + 2) bytes. The
  // aggregator ID, the states and the counters are copied unchanged from there on.
  fillSet.raw(std::vector<uint8_t>(standard.begin() + 16, standard.end()));
  const Case cases[] = {
      {"standard, 56 bytes with 2 fill bytes per MAC", tagged(counterTag::kLagPortStats, lagPortStatsBody(kLag))},
      {"unpadded, 52 bytes", tagged(counterTag::kLagPortStats, lagPortStatsBody(kLag, false))},
      {"standard, fill bytes ignored", tagged(counterTag::kLagPortStats, fillSet)},
      {"unpadded declared 50 (rounds to 52)",
       taggedWithLength(counterTag::kLagPortStats, 50, lagPortStatsBody(kLag, false))},
      {"standard declared 54 (rounds to 56)",
       taggedWithLength(counterTag::kLagPortStats, 54, lagPortStatsBody(kLag, true))},
  };
  // The sizes are checked first because the cases mean nothing if the kit builds another layout.
  // Both forms have 4 bytes of ID, 4 of states and 8 * 4 of counters; the addresses add 16 bytes
  // with fill and 12 without.
  ASSERT_EQ(lagPortStatsBody(kLag, true).size(), 56u);
  ASSERT_EQ(lagPortStatsBody(kLag, false).size(), 52u);
  ASSERT_EQ(fillSet.size(), 56u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The radio block must decode cleanly after each form. This covers the declared 50 and 54,
    // where the walk has to move on by the rounded length and not the declared one.
    RunResult r = decodeCounterBlocks({c.block, fixedCounterBlock(kRadioLayout)});
    EXPECT_EQ(blockLines(r.out), kLagLines + kRadioLines);
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

// A length that rounds to neither 52 nor 56 gives no hint of the layout, so the standard one is
// read and its 56 bytes are compared with the declared length. The mismatch ends the sample with
// exception 3.
TEST(LagPortStats, OtherLengthsAreReadInTheStandardLayoutAndChecked) {
  struct Case {
    const char* name;
    uint32_t declared;
    Xdr body;
    std::string err;
  };
  // One word more than the standard layout makes a body that really has the 60 bytes it declares,
  // so the error comes from the layout and not from missing data.
  Xdr longer = lagPortStatsBody(kLag);
  longer.u32(0);
  const Case cases[] = {
      {"60", 60, longer, "counters_sample_element length error (expected 60, found 56)\n"},
      {"48", 48, lagPortStatsBody(kLag, false), "counters_sample_element length error (expected 48, found 56)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xdr b = taggedWithLength(counterTag::kLagPortStats, c.declared, c.body);
    // The unpadded body has 52 bytes while the decoder reads 56. Without these words the reads
    // would run out and raise exception 1 before the length comparison is reached.
    b.u32(0).u32(0);  // room for the standard layout
    RunResult r = decodeCounterBlocks({b});
    EXPECT_EQ(r.out.find(kEndSample), std::string::npos) << r.out;
    EXPECT_EQ(r.err, withBanner(c.err + "caught exception: 3\n"));
  }
}

TEST(Sfp, LanesAreNumberedByTheirPlaceInTheArray) {
  // The index values are sent in the order 1, 0, against their places in the array. The number in
  // a key such as sfp_lane_0_index must come from the place, while the value printed behind it is
  // the one sent.
  const std::vector<SfpLane> lanes = {
      {1, 6500, 1000, 50, 2000, 1310, 900, 40, 1900, 1311},
      {0, 6600, 1100, 51, 2100, 1550, 950, 41, 1950, 1551},
  };
  // The module reports 4 lanes but the array holds 2. Both numbers are printed, and the array
  // count is the one that governs how many lanes are read. The temperature is signed, so -1250
  // must not come out as a large positive number.
  Xdr body = sfpBody(3, 4, 3300, -1250, lanes);
  // Five leading words make 20 bytes, the last of them being the array count, and each lane adds
  // ten words. Two lanes therefore give 100 bytes.
  ASSERT_EQ(body.size(), 20u + 40u * 2);
  RunResult r = decodeCounterBlocks({tagged(counterTag::kSfp, body), fixedCounterBlock(kRadioLayout)});
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:10\n"
            "sfp_module_id 3\n"
            "sfp_module_num_lanes 4\n"
            "sfp_module_supply_voltage 3300\n"
            "sfp_module_temperature -1250\n"
            "sfp_lanes 2\n"
            "sfp_lane_0_index 1\n"
            "sfp_lane_0_tx_bias_current 6500\n"
            "sfp_lane_0_tx_power 1000\n"
            "sfp_lane_0_tx_power_min 50\n"
            "sfp_lane_0_tx_power_max 2000\n"
            "sfp_lane_0_tx_wavelength 1310\n"
            "sfp_lane_0_rx_power 900\n"
            "sfp_lane_0_rx_power_min 40\n"
            "sfp_lane_0_rx_power_max 1900\n"
            "sfp_lane_0_rx_wavelength 1311\n"
            "sfp_lane_1_index 0\n"
            "sfp_lane_1_tx_bias_current 6600\n"
            "sfp_lane_1_tx_power 1100\n"
            "sfp_lane_1_tx_power_min 51\n"
            "sfp_lane_1_tx_power_max 2100\n"
            "sfp_lane_1_tx_wavelength 1550\n"
            "sfp_lane_1_rx_power 950\n"
            "sfp_lane_1_rx_power_min 41\n"
            "sfp_lane_1_rx_power_max 1950\n"
            "sfp_lane_1_rx_wavelength 1551\n" +
                kRadioLines);
  EXPECT_EQ(r.err, kPcapBanner);
}

TEST(Sfp, NoLanesAndALaneCountPastTheDatagram) {
  // With an empty array the count line is still printed and no lane line follows. The temperature
  // of 25000 here covers the positive side of the signed field.
  RunResult none = decodeCounterBlocks({tagged(counterTag::kSfp, sfpBody(1, 0, 0, 25000, {}))});
  EXPECT_EQ(blockLines(none.out),
            "counterBlock_tag 0:10\nsfp_module_id 1\nsfp_module_num_lanes 0\nsfp_module_supply_voltage 0\n"
            "sfp_module_temperature 25000\nsfp_lanes 0\n");
  EXPECT_EQ(none.err, kPcapBanner);

  // A lane count of 2^32 - 1 with one lane sent: the reads run out.
  Xdr body = sfpBody(1, 1, 3300, 0, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  // Offset 16 is the fifth word of the body, the array count. Patching it leaves the bytes of one
  // lane behind a count that promises far more.
  body.patchU32(16, 0xFFFFFFFF);
  RunResult r = decodeCounterBlocks({tagged(counterTag::kSfp, body)});
  EXPECT_NE(r.out.find("sfp_lanes 4294967295\nsfp_lane_0_index 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sfp_lane_0_rx_wavelength 10\n"), std::string::npos) << r.out;
  // The second lane fails on its first read, and a key is printed only once its value has been
  // read, so no part of lane 1 may appear. A huge count thus ends at the first missing word.
  EXPECT_EQ(r.out.find("sfp_lane_1_index"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kEndSample), std::string::npos) << r.out;
  // Exception 1 comes before any length comparison, since the decoder never gets to the end of the
  // block.
  EXPECT_EQ(r.err, withBanner("caught exception: 1\n"));
}

TEST(OpenFlow, PortAndPortName) {
  // The datapath ID takes eight bytes and prints as one decimal number, not as hex or as two
  // words. Port 65534 shows that a value above the signed 16-bit range is printed as it is.
  RunResult r = decodeCounterBlocks({
      fixedCounterBlock(kOpenFlowPortLayout, {0x0000AAC0044B9C41ull, 0xFFFE}),
      tagged(counterTag::kPortName, Xdr().str("sfg-p1")),
      tagged(counterTag::kPortName, Xdr().str("")),
      fixedCounterBlock(kRadioLayout),
  });
  // The empty name still prints its tag line, so two 0:1005 lines appear and the block cannot be
  // mistaken for one that was never reached.
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:1004\n"
            "openflow_datapath_id 187741682506817\n"
            "openflow_port 65534\n"
            "counterBlock_tag 0:1005\n"
            "port_name sfg-p1\n"
            "counterBlock_tag 0:1005\n" +  // an empty name prints no line
                kRadioLines);
  EXPECT_EQ(r.err, kPcapBanner);
}

TEST(OpenFlow, PortNameKeepsAtMost255Characters) {
  std::string longName(300, 'n');
  // Index 254 is the 255th character, the last one kept, and index 255 is the first one dropped.
  // Marking them L and X makes a cut that is off by one visible in either direction.
  longName[254] = 'L';
  longName[255] = 'X';
  RunResult r =
      decodeCounterBlocks({tagged(counterTag::kPortName, Xdr().str(longName)), fixedCounterBlock(kRadioLayout)});
  // The 45 characters beyond the limit are not printed, but their bytes must still be consumed.
  // Otherwise the radio block behind them would be read from the middle of the name.
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:1005\nport_name " + std::string(254, 'n') + "L\n" + kRadioLines);
  EXPECT_EQ(r.err, kPcapBanner);
}

// ---- Fixed-layout blocks: every key in wire order, and the sizes ----

struct FixedBlockCase {
  // The tag as the decoder prints it, enterprise and format joined by a colon, such as 5703:1. It
  // doubles as the trace text when a case fails.
  const char* tagText;
  // Points to a layout of the kit, which supplies the tag and the field widths used to build the
  // block.
  const FixedCounterLayout* layout;
  size_t size;  // body bytes, from the structure index
  // One key for each field in wire order. The position matters, because numberedLines turns it
  // into the expected value.
  std::vector<std::string> keys;
};

// There are 31 names, and the table gives the block 140 bytes. With fields of four or eight bytes
// that means 27 narrow and 4 wide ones, 108 + 32. The names leave out the common prefix, which is
// added as each is stored.
std::vector<std::string> memcacheCurrentKeys() {
  std::vector<std::string> keys;
  for (const char* name :
       {"cmd_set", "cmd_touch", "cmd_flush", "get_hits", "get_misses", "delete_hits", "delete_misses",
        "incr_hits", "incr_misses", "decr_hits", "decr_misses", "cas_hits", "cas_misses", "cas_badval",
        "auth_cmds", "auth_errors", "threads", "conn_yields", "listen_disabled_num", "curr_connections",
        "rejected_connections", "total_connections", "connection_structures", "evictions", "reclaimed",
        "curr_items", "total_items", "bytes_read", "bytes_written", "bytes", "limit_maxbytes"})
    keys.push_back(std::string("memcache_") + name);
  return keys;
}

// The table is built on the first call and then shared by reference. Besides the key and length
// tests, the output mode test and the fuzz test walk it too, so a new entry is covered by all four
// at once.
const std::vector<FixedBlockCase>& fixedBlockCases() {
  static const std::vector<FixedBlockCase> cases = {
      {"0:1004", &kOpenFlowPortLayout, 12, {"openflow_datapath_id", "openflow_port"}},
      {"0:2007",
       &kMib2IpLayout,
       76,
       {"ipForwarding", "ipDefaultTTL", "ipInReceives", "ipInHdrErrors", "ipInAddrErrors", "ipForwDatagrams",
        "ipInUnknownProtos", "ipInDiscards", "ipInDelivers", "ipOutRequests", "ipOutDiscards", "ipOutNoRoutes",
        "ipReasmTimeout", "ipReasmReqds", "ipReasmOKs", "ipReasmFails", "ipFragOKs", "ipFragFails",
        "ipFragCreates"}},
      {"0:2008",
       &kMib2IcmpLayout,
       100,
       {"icmpInMsgs",         "icmpInErrors",        "icmpInDestUnreachs",   "icmpInTimeExcds",
        "icmpInParamProbs",   "icmpInSrcQuenchs",    "icmpInRedirects",      "icmpInEchos",
        "icmpInEchoReps",     "icmpInTimestamps",    "icmpInAddrMasks",      "icmpInAddrMaskReps",
        "icmpOutMsgs",        "icmpOutErrors",       "icmpOutDestUnreachs",  "icmpOutTimeExcds",
        "icmpOutParamProbs",  "icmpOutSrcQuenchs",   "icmpOutRedirects",     "icmpOutEchos",
        "icmpOutEchoReps",    "icmpOutTimestamps",   "icmpOutTimestampReps", "icmpOutAddrMasks",
        "icmpOutAddrMaskReps"}},
      {"0:2009",
       &kMib2TcpLayout,
       60,
       {"tcpRtoAlgorithm", "tcpRtoMin", "tcpRtoMax", "tcpMaxConn", "tcpActiveOpens", "tcpPassiveOpens",
        "tcpAttemptFails", "tcpEstabResets", "tcpCurrEstab", "tcpInSegs", "tcpOutSegs", "tcpRetransSegs",
        "tcpInErrs", "tcpOutRsts", "tcpInCsumErrs"}},
      {"0:2010",
       &kMib2UdpLayout,
       28,
       {"udpInDatagrams", "udpNoPorts", "udpInErrors", "udpOutDatagrams", "udpRcvbufErrors", "udpSndbufErrors",
        "udpInCsumErrors"}},
      {"5703:1",
       &kNvidiaGpuLayout,
       48,
       {"nvml_device_count", "nvml_processes", "nvml_gpu_time", "nvml_mem_time", "nvml_mem_total",
        "nvml_mem_free", "nvml_ecc_errors", "nvml_energy", "nvml_temperature", "nvml_fan_speed"}},
      {"0:2207",
       &kOvsDatapathLayout,
       24,
       {"ovs_dp_hits", "ovs_dp_misses", "ovs_dp_lost", "ovs_dp_mask_hits", "ovs_dp_flows", "ovs_dp_masks"}},
      {"0:2106",
       &kJvmStatisticsLayout,
       108,
       {"jvm_heap_initial", "jvm_heap_used", "jvm_heap_committed", "jvm_heap_max", "jvm_non_heap_initial",
        "jvm_non_heap_used", "jvm_non_heap_committed", "jvm_non_heap_max", "jvm_gc_count", "jvm_gc_time",
        "jvm_classes_loaded", "jvm_classes_total", "jvm_classes_unloaded", "jvm_compilation_time",
        "jvm_thread_num_live", "jvm_thread_num_daemon", "jvm_thread_num_started", "jvm_fd_open_count",
        "jvm_fd_max_count"}},
      {"0:2203",
       &kAppResourcesLayout,
       40,
       {"app_user_time", "app_system_time", "app_mem_used", "app_mem_max", "app_fd_open", "app_fd_max",
        "app_conn_open", "app_conn_max"}},
      {"0:2204", &kMemcacheCurrentLayout, 140, memcacheCurrentKeys()},
      {"0:2206",
       &kAppWorkersLayout,
       20,
       {"app_workers_active", "app_workers_idle", "app_workers_max", "app_req_delayed", "app_req_dropped"}},
      {"0:3000",
       &kEnergyLayout,
       24,
       {"energy_voltage", "energy_current", "energy_real_power", "energy_power_factor", "energy_energy",
        "energy_errors"}},
      {"0:3001", &kTemperatureLayout, 12, {"temperature_minimum", "temperature_maximum", "temperature_errors"}},
      {"0:3002", &kHumidityLayout, 4, {"humidity_relative"}},
      {"0:3003", &kFansLayout, 12, {"fans_total", "fans_failed", "fans_speed"}},
  };
  return cases;
}

TEST(NewFixedBlocks, EveryBlockPrintsItsKeysInWireOrder) {
  for (const FixedBlockCase& c : fixedBlockCases()) {
    SCOPED_TRACE(c.tagText);
    // The block is built from the same layout that is being tested, so a wrong width there could
    // go unnoticed. Comparing with the size written in the table guards against that; for the GPU
    // block, 48 bytes over ten fields means two of them are eight bytes wide.
    ASSERT_EQ(fixedCounterSize(*c.layout), c.size);
    // A missing or extra key would shift the numbers of the lines after it, so the counts are
    // compared before the output is.
    ASSERT_EQ(c.layout->widths.size(), c.keys.size());
    RunResult r = decodeCounterBlocks({fixedCounterBlock(*c.layout), fixedCounterBlock(kRadioLayout)});
    EXPECT_EQ(blockLines(r.out),
              std::string("counterBlock_tag ") + c.tagText + "\n" + numberedLines(c.keys) + kRadioLines);
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

TEST(NewFixedBlocks, BlockLengthMustBeTheLayoutSize) {
  for (const FixedBlockCase& c : fixedBlockCases()) {
    SCOPED_TRACE(c.tagText);
    uint32_t size = static_cast<uint32_t>(c.size);
    // One word less and one word more are tried, the nearest lengths that are still multiples of
    // four. For the humidity block, whose size is 4, this includes a declared length of 0.
    for (uint32_t declared : {size - 4, size + 4}) {
      // The full body is sent whatever length is declared. The decoder reads the whole layout and
      // compares afterwards, which is why the error reports the layout size as found in both
      // cases: for humidity, expected 0 or 8 and found 4.
      Xdr b = taggedWithLength(c.layout->tag, declared, fixedCounterBody(*c.layout));
      b.u32(0);  // room for a longer block than sent
      RunResult r = decodeCounterBlocks({b});
      EXPECT_EQ(r.out.find(kEndSample), std::string::npos) << r.out;
      EXPECT_EQ(r.err, withBanner("counters_sample_element length error (expected " + std::to_string(declared) +
                                  ", found " + std::to_string(size) + ")\ncaught exception: 3\n"));
    }
  }
}

TEST(NewFixedBlocks, SixtyFourBitFieldsTakeTheHighWordFirst) {
  // 0x0000000500000001 has different words, so their order shows: 5 * 2^32 + 1 is 21474836481. The
  // other wide values have the top bit set and must print as unsigned, up to 18446744073709551615
  // for all bits set. Fields without a value keep their field numbers, so nvml_ecc_errors prints
  // 7.
  RunResult r = decodeCounterBlocks({
      fixedCounterBlock(kNvidiaGpuLayout, {2, 3, 4, 5, 0x0000000500000001ull, 0xFFFFFFFF00000000ull}),
      fixedCounterBlock(kAppResourcesLayout, {10, 50, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull}),
  });
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 5703:1\n"
            "nvml_device_count 2\nnvml_processes 3\nnvml_gpu_time 4\nnvml_mem_time 5\n"
            "nvml_mem_total 21474836481\nnvml_mem_free 18446744069414584320\n"
            "nvml_ecc_errors 7\nnvml_energy 8\nnvml_temperature 9\nnvml_fan_speed 10\n"
            "counterBlock_tag 0:2203\n"
            "app_user_time 10\napp_system_time 50\napp_mem_used 4294967296\n"
            "app_mem_max 18446744073709551615\n"
            "app_fd_open 5\napp_fd_max 6\napp_conn_open 7\napp_conn_max 8\n");
}

TEST(NewFixedBlocks, SignedFieldsAreSignedAndTheOthersAreNot) {
  // Negative values are passed as their 32-bit two's complement words, so the layout needs no
  // notion of sign and the decoder alone decides how to print them. The power factor is tried at
  // 2147483647 and -2147483647, close to both ends of the signed range.
  RunResult r = decodeCounterBlocks({
      fixedCounterBlock(kEnergyLayout, {4294967295u, 1500, 345000, static_cast<uint32_t>(-9500), 7, 0}),
      fixedCounterBlock(kEnergyLayout, {12000, 0, 0, 2147483647u, 0, 0}),
      fixedCounterBlock(kEnergyLayout, {12000, 0, 0, static_cast<uint32_t>(-2147483647), 0, 0}),
      fixedCounterBlock(kTemperatureLayout, {static_cast<uint32_t>(-40), static_cast<uint32_t>(-2), 4294967295u}),
      fixedCounterBlock(kHumidityLayout, {4294967295u}),
      fixedCounterBlock(kMib2TcpLayout, {1, 200, 120000, 4294967295u}),
  });
  // The same word, all bits set, must print as 4294967295 for the voltage, the temperature errors,
  // the humidity and tcpMaxConn. The power factor and the two temperatures are the signed fields
  // here. A change that made a whole block signed or unsigned would break one of these lines.
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:3000\n"
            "energy_voltage 4294967295\nenergy_current 1500\nenergy_real_power 345000\n"
            "energy_power_factor -9500\nenergy_energy 7\nenergy_errors 0\n"
            "counterBlock_tag 0:3000\n"
            "energy_voltage 12000\nenergy_current 0\nenergy_real_power 0\n"
            "energy_power_factor 2147483647\nenergy_energy 0\nenergy_errors 0\n"
            "counterBlock_tag 0:3000\n"
            "energy_voltage 12000\nenergy_current 0\nenergy_real_power 0\n"
            "energy_power_factor -2147483647\nenergy_energy 0\nenergy_errors 0\n"
            "counterBlock_tag 0:3001\n"
            "temperature_minimum -40\ntemperature_maximum -2\ntemperature_errors 4294967295\n"
            "counterBlock_tag 0:3002\n"
            "humidity_relative 4294967295\n"
            "counterBlock_tag 0:2009\n"
            "tcpRtoAlgorithm 1\ntcpRtoMin 200\ntcpRtoMax 120000\ntcpMaxConn 4294967295\n"
            "tcpActiveOpens 5\ntcpPassiveOpens 6\ntcpAttemptFails 7\ntcpEstabResets 8\ntcpCurrEstab 9\n"
            "tcpInSegs 10\ntcpOutSegs 11\ntcpRetransSegs 12\ntcpInErrs 13\ntcpOutRsts 14\ntcpInCsumErrs 15\n");
}

// ---- Blocks with strings ----

TEST(JvmRuntime, StringsAreKeptToTheirLimits) {
  struct Case {
    const char* name;
    Xdr body;
    std::string printed;
  };
  // The limits differ by field: 64 characters for the name and 32 for vendor and version. In the
  // last case each string continues with other characters past its limit, so a cut that comes too
  // late would show up in the output.
  const Case cases[] = {
      {"typical", jvmRuntimeBody("OpenJDK 64-Bit Server VM", "Eclipse Adoptium", "17.0.9+9"),
       "jvm_vm_name OpenJDK 64-Bit Server VM\njvm_vm_vendor Eclipse Adoptium\njvm_vm_version 17.0.9+9\n"},
      {"empty vendor prints no line", jvmRuntimeBody("HotSpot", "", "21"),
       "jvm_vm_name HotSpot\njvm_vm_version 21\n"},
      {"all empty", jvmRuntimeBody("", "", ""), ""},
      {"name of 70 keeps 64, vendor and version of 40 keep 32",
       jvmRuntimeBody(std::string(64, 'a') + "BCDEFG", std::string(32, 'v') + "12345678",
                      std::string(32, '9') + "abcdefgh"),
       "jvm_vm_name " + std::string(64, 'a') + "\njvm_vm_vendor " + std::string(32, 'v') +
           "\njvm_vm_version " + std::string(32, '9') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each string must be consumed in full with its padding, even when it is cut or empty. If it
    // were not, the next string or the radio block would start at the wrong byte.
    RunResult r = decodeCounterBlocks({tagged(counterTag::kJvmRuntime, c.body), fixedCounterBlock(kRadioLayout)});
    // With three empty strings the tag line is the block's whole output, and the radio block
    // follows at once.
    EXPECT_EQ(blockLines(r.out), "counterBlock_tag 0:2105\n" + c.printed + kRadioLines);
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

TEST(AppOperations, NameThenTheCountsByStatus) {
  // The first count is far from the others and the rest rise from 1 to 10, so two counts that
  // changed places would show in the output.
  const std::array<uint32_t, 11> counts = {9000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::string countLines =
      "app_op_success 9000\napp_op_other 1\napp_op_timeout 2\napp_op_internal_error 3\napp_op_bad_request 4\n"
      "app_op_forbidden 5\napp_op_too_large 6\napp_op_not_implemented 7\napp_op_not_found 8\n"
      "app_op_unavailable 9\napp_op_unauthorized 10\n";
  Xdr body = appOperationsBody("memcached", counts);
  // The 44 bytes are the eleven counts of four bytes each. The name has nine characters and is
  // padded to twelve, and its length word adds four, which gives 60 in total.
  ASSERT_EQ(body.size(), 44u + 4u + 12u);  // 44 + the string's length word and padded bytes
  // Three names are tried in a row: one that fits, an empty one that prints no app_name line, and
  // one of 34 characters that is cut to 32. The counts after each must be intact, which shows that
  // the name was passed over in full.
  RunResult r = decodeCounterBlocks({
      tagged(counterTag::kAppOperations, body),
      tagged(counterTag::kAppOperations, appOperationsBody("", counts)),
      tagged(counterTag::kAppOperations, appOperationsBody(std::string(32, 'x') + "yz", counts)),
      fixedCounterBlock(kRadioLayout),
  });
  EXPECT_EQ(blockLines(r.out), "counterBlock_tag 0:2202\napp_name memcached\n" + countLines +
                                   "counterBlock_tag 0:2202\n" + countLines +
                                   "counterBlock_tag 0:2202\napp_name " + std::string(32, 'x') + "\n" +
                                   countLines + kRadioLines);
  EXPECT_EQ(r.err, kPcapBanner);
}

TEST(VariableBlocks, StringRunningPastTheDatagramAbandonsIt) {
  // These three blocks begin with a string, so the first word of the body is taken as a string
  // length whichever tag is used.
  for (uint32_t tag : {counterTag::kPortName, counterTag::kJvmRuntime, counterTag::kAppOperations}) {
    SCOPED_TRACE(tag);
    // The string claims 1000 bytes, but one word follows it. The declared block length of 8 agrees
    // with what is sent, so it is the read past the datagram that must fail, with exception 1 and
    // no length error.
    RunResult r = decodeCounterBlocks({taggedWithLength(tag, 8, Xdr().u32(1000).u32(0))});
    EXPECT_EQ(r.out.find(kEndSample), std::string::npos) << r.out;
    EXPECT_EQ(r.err, withBanner("caught exception: 1\n"));
  }
}

// ---- Dispatch ----

TEST(NewBlockDispatch, TagsAreMatchedOnAllThirtyTwoBits) {
  // A tag holds the enterprise in its upper 20 bits and the format in the lower 12, so 5703:1 is
  // 5703 * 4096 + 1 = 23359489. Cases such as 5703:7 and 1:2207 reuse a known format number under
  // another enterprise; a decoder that looked at the format alone would print them as LAG or Open
  // vSwitch blocks.
  struct Case {
    const char* name;
    Xdr block;
    std::string printed;
  };
  // An unknown block prints its tag line and one skip line with the length, and none of its
  // content. The formats 0:8, 0:2205 and 0:3004 are neighbours of known ones, so matching by range
  // instead of by exact value would fail here.
  const Case cases[] = {
      {"5703:1 is the GPU block (the word 23359489)", tagged(23359489u, fixedCounterBody(kNvidiaGpuLayout)),
       "counterBlock_tag 5703:1\n" +
           numberedLines({"nvml_device_count", "nvml_processes", "nvml_gpu_time", "nvml_mem_time",
                          "nvml_mem_total", "nvml_mem_free", "nvml_ecc_errors", "nvml_energy",
                          "nvml_temperature", "nvml_fan_speed"})},
      {"5703:2 is unknown", tagged(sflowTag(5703, 2), Xdr().u32(1)),
       "counterBlock_tag 5703:2\nskipping unknown counters_sample_element: 5703:2 len=4\n"},
      {"5703:7, the LAG format under another enterprise, is unknown", tagged(sflowTag(5703, 7), lagPortStatsBody(kLag)),
       "counterBlock_tag 5703:7\nskipping unknown counters_sample_element: 5703:7 len=56\n"},
      {"1:2207 is unknown", tagged(sflowTag(1, 2207), fixedCounterBody(kOvsDatapathLayout)),
       "counterBlock_tag 1:2207\nskipping unknown counters_sample_element: 1:2207 len=24\n"},
      {"0:8 is unknown", tagged(sflowTag(0, 8), Xdr().u32(1).u32(2)),
       "counterBlock_tag 0:8\nskipping unknown counters_sample_element: 0:8 len=8\n"},
      {"0:2205 is unknown", tagged(sflowTag(0, 2205), Xdr().u32(1)),
       "counterBlock_tag 0:2205\nskipping unknown counters_sample_element: 0:2205 len=4\n"},
      {"0:3004 is unknown", tagged(sflowTag(0, 3004), Xdr().u32(1)),
       "counterBlock_tag 0:3004\nskipping unknown counters_sample_element: 0:3004 len=4\n"},
      {"0:2201 is still the HTTP block", fixedCounterBlock(kHttpLayout, std::vector<uint64_t>(15, 0)),
       "counterBlock_tag 0:2201\nhttp_method_option_count 0\nhttp_method_get_count 0\n"
       "http_method_head_count 0\nhttp_method_post_count 0\nhttp_method_put_count 0\n"
       "http_method_delete_count 0\nhttp_method_trace_count 0\nhttp_methd_connect_count 0\n"
       "http_method_other_count 0\nhttp_status_1XX_count 0\nhttp_status_2XX_count 0\n"
       "http_status_3XX_count 0\nhttp_status_4XX_count 0\nhttp_status_5XX_count 0\n"
       "http_status_other_count 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After an unknown block the walk relies on the declared length alone to find the next one,
    // and the radio block shows that it did.
    RunResult r = decodeCounterBlocks({c.block, fixedCounterBlock(kRadioLayout)});
    EXPECT_EQ(blockLines(r.out), c.printed + kRadioLines);
    // Skipping an unknown block is not an error, so standard error stays at the banner.
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

// The deprecated memcache block 0:2200 keeps its own layout (144 bytes,
// uptime first, 32-bit limit_maxbytes) beside the current 0:2204.
TEST(NewBlockDispatch, DeprecatedMemcacheBlockIsUnchanged) {
  // Both blocks go into one sample and share key names, so the numbers behind the keys are what
  // tells them apart: memcache_limit_maxbytes is field 25 in the first and field 31 in the second.
  RunResult r = decodeCounterBlocks({fixedCounterBlock(kMemcacheLayout), fixedCounterBlock(kMemcacheCurrentLayout)});
  std::string lines = blockLines(r.out);
  // rfind with position 0 can match at the start of the text only, so this checks a prefix: the
  // older block must come first and begin with its uptime.
  EXPECT_EQ(lines.rfind("counterBlock_tag 0:2200\nmemcache_uptime 1\nmemcache_rusage_user 2\n", 0), 0u) << lines;
  EXPECT_NE(lines.find("memcache_limit_maxbytes 25\nmemcache_accepting_conns 26\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("counterBlock_tag 0:2204\nmemcache_cmd_set 1\nmemcache_cmd_touch 2\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("memcache_bytes 30\nmemcache_limit_maxbytes 31\n"), std::string::npos) << lines;
  EXPECT_EQ(r.err, kPcapBanner);
}

// The new blocks print only in the text dump and store nothing: the CNTR
// line of a sample is the same with and without them.
TEST(NewBlockDispatch, OtherOutputModesAreUnchanged) {
  Xdr generic = fixedCounterBlock(kGenericInterfaceLayout);
  // The generic block comes first and is the one block that both runs share, so any difference in
  // the output must come from the blocks added after it.
  std::vector<Xdr> all = {generic,
                          tagged(counterTag::kLagPortStats, lagPortStatsBody(kLag)),
                          tagged(counterTag::kLagPortStats, lagPortStatsBody(kLag, false)),
                          tagged(counterTag::kSfp, sfpBody(1, 1, 3300, -5, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}})),
                          tagged(counterTag::kPortName, Xdr().str("eth0")),
                          tagged(counterTag::kJvmRuntime, jvmRuntimeBody("vm", "vendor", "1")),
                          tagged(counterTag::kAppOperations, appOperationsBody("app", {}))};
  for (const FixedBlockCase& c : fixedBlockCases()) all.push_back(fixedCounterBlock(*c.layout));
  for (const char* option : {"-l", "-H", "-t"}) {
    SCOPED_TRACE(option);
    RunResult with = decodeDatagrams({datagram({counterSample(1, 0, 1, all)})}, {option});
    // The same sample header is used with the generic block alone. Comparing the two runs avoids
    // writing down the exact output of each mode.
    RunResult without = decodeDatagrams({datagram({counterSample(1, 0, 1, {generic})})}, {option});
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    // Equal outputs could also mean that both runs printed the text dump, so the key prefixes and
    // the tag line are looked for as well and must be absent.
    for (const char* text : {"port_name", "dot3ad", "sfp_", "jvm_", "app_", "counterBlock_tag"})
      EXPECT_EQ(with.out.find(text), std::string::npos) << text;
  }
  // Two empty outputs would pass the comparison too. This run makes sure that line mode does print
  // a CNTR line when the new blocks are there.
  RunResult lines = decodeDatagrams({datagram({counterSample(1, 0, 1, all)})}, {"-l"});
  EXPECT_EQ(lines.out.rfind("CNTR,10.0.0.1,1,", 0), 0u) << lines.out;
}

// ---- Random and mutated datagrams of the new blocks, in this process ----

TEST(NewCounterBlockFuzz, RandomAndMutatedDatagramsStayInsideTheirBytes) {
  // Seeds are built from valid blocks so that mutated datagrams still get past the headers and
  // reach the block decoders.
  std::vector<Xdr> blocks;
  for (const FixedBlockCase& c : fixedBlockCases()) blocks.push_back(fixedCounterBlock(*c.layout));
  blocks.push_back(tagged(counterTag::kLagPortStats, lagPortStatsBody(kLag)));
  blocks.push_back(tagged(counterTag::kLagPortStats, lagPortStatsBody(kLag, false)));
  // The second lane is left empty, so its ten fields are zero. Two lanes give the array loop more
  // than one turn even before its count is changed.
  blocks.push_back(tagged(counterTag::kSfp, sfpBody(1, 2, 3300, -5, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}})));
  blocks.push_back(tagged(counterTag::kPortName, Xdr().str("br0")));
  blocks.push_back(tagged(counterTag::kJvmRuntime, jvmRuntimeBody("vm", "vendor", "17")));
  blocks.push_back(tagged(counterTag::kAppOperations, appOperationsBody("app", {1, 2, 3})));
  std::vector<Xdr> seeds;
  // The first seed holds the whole set in one sample. A change in one length there can misplace
  // many blocks behind it.
  seeds.push_back(datagram({counterSample(1, 0, 1, blocks)}));
  // The smaller seeds take four blocks each, so a change is more likely to hit a given block. The
  // table's 15 blocks and the 6 added above make 21, which gives five groups of four and a last
  // one of a single block.
  for (size_t i = 0; i < blocks.size(); i += 4) {
    // The end is clamped to the size of the list. For the last group i is 20, and i + 4 would
    // point past the 21 blocks.
    std::vector<Xdr> few(blocks.begin() + static_cast<long>(i),
                         blocks.begin() + static_cast<long>(std::min(i + 4, blocks.size())));
    // The groups are wrapped in the expanded sample form, while the first seed uses the compact
    // one, so both ways to the block decoders are covered. A second sample behind it gives the
    // decoder something to misread when the first one ends at the wrong place.
    seeds.push_back(datagram({counterSampleExpanded(2, 3, 4, few), switchPortCounterSample(3, 5)}));
  }

  // The listed words include block sizes used above, such as 52 and 56 for the two LAG layouts and
  // 140 for memcache, so that a changed length can still select a real layout. The large ones sit
  // at the edges of signed and unsigned 32-bit arithmetic: rounding 0xFFFFFFFF up to a multiple of
  // four wraps to 0, while 0xFFFFFFFC is already a multiple.
  fuzzCounterDatagrams({seeds,
                        {0, 1, 2, 3, 4, 7, 8, 10, 12, 48, 52, 56, 60, 76, 140, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFC,
                         0xFFFFFFFF},
                        20000,
                        20250301});
}

}  // namespace
