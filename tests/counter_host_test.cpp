// Host counter blocks: description, adapters, parent, CPU, memory, disk
// and network.
#include <gtest/gtest.h>

#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Builds host counter blocks byte by byte, sends them through the decoder and compares the printed
// lines and the error stream with literal text. Complete blocks must leave nothing but the banner
// on the error stream, whereas a datagram that ends inside a block adds an exception line after
// whatever was already printed. Several tests place a further block or adaptor behind the data of
// interest, so that a wrong read position shows up in the lines that follow.
const std::array<uint8_t, 16> kUuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Single-precision bit patterns of load averages.
constexpr uint32_t kFloat1_5 = 0x3FC00000;
// The exponent bits hold 124, which less the bias of 127 gives 2^-3. Like the other two values it
// is exact in three decimals, so rounding can't affect the expected text.
constexpr uint32_t kFloat0_125 = 0x3E000000;
// The exponent gives 2^3 and the fraction 1.59375, together 12.75.
constexpr uint32_t kFloat12_75 = 0x414C0000;

// Covers every kind of host block in one sample, with one adaptor that has a MAC and one that has
// none.
TEST(HostCounters, EveryBlockPrintsItsKeysInWireOrder) {
  RunResult r = decodeCounterBlocks({
      tagged(counterTag::kHostDescription, hostDescriptionBody("web1", kUuid, 3, 2, "5.15.0")),
      tagged(counterTag::kHostAdapters,
             hostAdaptersBody({{7, {{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}}}, {8, {}}})),
      fixedCounterBlock(kHostParentLayout),
      fixedCounterBlock(kHostCpuLayout, {kFloat1_5, kFloat0_125, kFloat12_75}),
      fixedCounterBlock(kHostMemoryLayout),
      fixedCounterBlock(kHostDiskIoLayout),
      fixedCounterBlock(kHostNetIoLayout),
  });
  // Fields without an explicit value print their position in the block, so swapped or skipped
  // fields show up as wrong numbers. The three load averages take positions 1 to 3, which is why
  // cpu_proc_run is 4.
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:2000\n"
            "hostname web1\n"
            "UUID 00112233445566778899aabbccddeeff\n"
            "machine_type 3\n"
            "os_name 2\n"
            "os_release 5.15.0\n"
            "counterBlock_tag 0:2001\n"
            "adaptor_0_ifIndex 7\n"
            "adaptor_0_MACs 1\n"
            "adaptor_0_MAC_0 001b213c4d5e\n"
            "adaptor_1_ifIndex 8\n"
            "adaptor_1_MACs 0\n"
            "counterBlock_tag 0:2002\n"
            "parent_dsClass 1\n"
            "parent_dsIndex 2\n"
            "counterBlock_tag 0:2003\n"
            "cpu_load_one 1.500\n"
            "cpu_load_five 0.125\n"
            "cpu_load_fifteen 12.750\n"
            "cpu_proc_run 4\n"
            "cpu_proc_total 5\n"
            "cpu_num 6\n"
            "cpu_speed 7\n"
            "cpu_uptime 8\n"
            "cpu_user 9\n"
            "cpu_nice 10\n"
            "cpu_system 11\n"
            "cpu_idle 12\n"
            "cpu_wio 13\n"
            "cpuintr 14\n"
            "cpu_sintr 15\n"
            "cpuinterrupts 16\n"
            "cpu_contexts 17\n"
            "counterBlock_tag 0:2004\n"
            "mem_total 1\n"
            "mem_free 2\n"
            "mem_shared 3\n"
            "mem_buffers 4\n"
            "mem_cached 5\n"
            "swap_total 6\n"
            "swap_free 7\n"
            "page_in 8\n"
            "page_out 9\n"
            "swap_in 10\n"
            "swap_out 11\n"
            "counterBlock_tag 0:2005\n"
            "disk_total 1\n"
            "disk_free 2\n"
            "disk_partition_max_used 3\n"
            "disk_reads 4\n"
            "disk_bytes_read 5\n"
            "disk_read_time 6\n"
            "disk_writes 7\n"
            "disk_bytes_written 8\n"
            "disk_write_time 9\n"
            "counterBlock_tag 0:2006\n"
            "nio_bytes_in 1\n"
            "nio_pkts_in 2\n"
            "nio_errs_in 3\n"
            "nio_drops_in 4\n"
            "nio_bytes_out 5\n"
            "nio_pkts_out 6\n"
            "nio_errs_out 7\n"
            "nio_drops_out 8\n");
  EXPECT_EQ(r.err, kPcapBanner);
}

// Puts chosen bit patterns in the first load field and zeros in the other two, which also shows
// that the three are converted independently.
TEST(HostCounters, LoadAverageIsTheWordsFloatBits) {
  struct Case {
    uint32_t word;
    const char* printed;
  };
  // 0xC0200000 has the sign bit set, exponent 2^1 and fraction 1.25, hence -2.500. 0x47C35000 is
  // 100000, which must come out in plain decimals without an exponent.
  const Case cases[] = {
      {0x3F800000, "1.000"},  // the integer 1065353216 plays no part
      {1, "0.000"},           // the smallest subnormal, not the integer 1
      {0x00000000, "0.000"}, {0xC0200000, "-2.500"}, {0x47C35000, "100000.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    RunResult r = decodeCounterBlocks({fixedCounterBlock(kHostCpuLayout, {c.word, 0, 0})});
    std::string lines = blockLines(r.out);
    // Compares only the text before the first integer field. If that key were missing, find would
    // return npos, the whole text would be compared and the check would fail.
    EXPECT_EQ(lines.substr(0, lines.find("cpu_proc_run")),
              std::string("counterBlock_tag 0:2003\ncpu_load_one ") + c.printed +
                  "\ncpu_load_five 0.000\ncpu_load_fifteen 0.000\n");
  }
}

// The limits are 63 printed bytes for the host name and 31 for the release. An empty string prints
// no line at all, not even its key.
TEST(HostCounters, StringsAreCutToTheirLimitsAndConsumedWhole) {
  struct Case {
    std::string hostName;
    std::string osRelease;
    std::string printed;
  };
  const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-_.=#";  // 68 bytes
  // 70 bytes exceeds the limit and isn't a multiple of 4, so XDR pads it to 72. The reader has to
  // skip all of those, not just the 63 bytes it prints.
  const std::string name70 = alphabet + "!?";
  // Lengths 63 and 64 sit on either side of the limit and print the same 63 bytes. In the last
  // case the explicit lengths keep the bytes after the NUL: the name is printed only up to it, yet
  // all five bytes are consumed, and the control byte comes out as the four characters \x01.
  const Case cases[] = {
      {"", "", "UUID 00112233445566778899aabbccddeeff\nmachine_type 1\nos_name 2\n"},
      {name70, "",
       "hostname " + name70.substr(0, 63) +
           "\nUUID 00112233445566778899aabbccddeeff\nmachine_type 1\nos_name 2\n"},
      {name70.substr(0, 63), "x",
       "hostname " + name70.substr(0, 63) +
           "\nUUID 00112233445566778899aabbccddeeff\nmachine_type 1\nos_name 2\n"
           "os_release x\n"},
      {name70.substr(0, 64), "",
       "hostname " + name70.substr(0, 63) +
           "\nUUID 00112233445566778899aabbccddeeff\n"
           "machine_type 1\nos_name 2\n"},
      {"h", alphabet.substr(0, 40),
       "hostname h\nUUID 00112233445566778899aabbccddeeff\nmachine_type 1\nos_name 2\nos_release " +
           alphabet.substr(0, 31) + "\n"},
      {std::string("ab\0cd", 5), std::string("r\x01s", 3),
       "hostname ab\nUUID 00112233445566778899aabbccddeeff\nmachine_type 1\nos_name 2\nos_release r\\x01s\n"},
  };
  for (const Case& c : cases) {
    // Reports sizes instead of the strings, which may be long or hold unprintable bytes.
    SCOPED_TRACE(testing::Message() << c.hostName.size() << "-byte name, " << c.osRelease.size()
                                    << "-byte release");
    // The parent block after it shows where the position ended up.
    RunResult r = decodeCounterBlocks(
        {tagged(counterTag::kHostDescription, hostDescriptionBody(c.hostName, kUuid, 1, 2, c.osRelease)),
         fixedCounterBlock(kHostParentLayout)});
    EXPECT_EQ(blockLines(r.out), "counterBlock_tag 0:2000\n" + c.printed +
                                     "counterBlock_tag 0:2002\nparent_dsClass 1\nparent_dsIndex 2\n");
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

TEST(HostCounters, AdaptersAreNumberedFromZeroAndMacFillIsNotPrinted) {
  // Written by hand so that the two fill bytes after each 6-byte MAC can hold nonzero data.
  // Printing them, or failing to skip them, would change the lines that follow.
  Xdr body;
  body.u32(3);
  body.u32(10).u32(0);                                               // adaptor 0: no MACs
  body.u32(11).u32(2);                                               // adaptor 1: two MACs
  body.raw({0x02, 0x00, 0x00, 0x00, 0x00, 0x01}).raw({0xEE, 0xFF});  // fill bytes hold data
  body.raw({0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54}).raw({0x12, 0x34});
  // Comes after an adaptor with two MACs, so it shows that MAC numbering restarts at 0 for each
  // adaptor and that the position is right after the fill.
  body.u32(12).u32(1).raw({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}).raw({0, 0});
  // The second block announces no adaptors and must print its tag line and nothing more.
  RunResult r = decodeCounterBlocks(
      {tagged(counterTag::kHostAdapters, body), tagged(counterTag::kHostAdapters, Xdr().u32(0))});
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:2001\n"
            "adaptor_0_ifIndex 10\n"
            "adaptor_0_MACs 0\n"
            "adaptor_1_ifIndex 11\n"
            "adaptor_1_MACs 2\n"
            "adaptor_1_MAC_0 020000000001\n"
            "adaptor_1_MAC_1 fedcba987654\n"
            "adaptor_2_ifIndex 12\n"
            "adaptor_2_MACs 1\n"
            "adaptor_2_MAC_0 aabbccddeeff\n"
            "counterBlock_tag 0:2001\n");
  EXPECT_EQ(r.err, kPcapBanner);
}

// Lines printed before the missing field stay in the output; the field that can't be read whole
// prints nothing.
TEST(HostCounters, FieldsPastTheDatagramEndAbandonIt) {
  struct Case {
    const char* name;
    Xdr body;  // the block's body, where the datagram ends
    const char* printed;
  };
  // The three cases end in different fields: 8 of the 16 UUID bytes, a name announcing 100000
  // bytes with 4 present, and a release announcing 8 with 4 present. The last has an empty name,
  // so its output starts with the UUID.
  const Case cases[] = {
      {"UUID cut short", Xdr().str("h").raw({1, 2, 3, 4, 5, 6, 7, 8}), "hostname h\n"},
      {"host name longer than the datagram", Xdr().u32(100000).u32(0), ""},
      {"release past the end", Xdr().str("").raw(kUuid.data(), 16).u32(1).u32(2).u32(8).u32(0),
       "UUID 00112233445566778899aabbccddeeff\nmachine_type 1\nos_name 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block declares 200 bytes while the bodies hold at most 36, so the declared length alone
    // would permit the reads and it is the end of the data that stops them.
    Xdr sample = counterSample(1, 0, 1, {taggedWithLength(counterTag::kHostDescription, 200, c.body)});
    RunResult r = decodeDatagrams({datagram({sample})});
    EXPECT_EQ(blockLines(r.out), std::string("counterBlock_tag 0:2000\n") + c.printed);
    EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
  }
  // The body holds 18 bytes under a declared length of 24. The interface index and the MAC count
  // are complete and get printed; the MAC itself, although its six address bytes are present, is
  // not.
  Xdr macCut = Xdr().u32(1).u32(5).u32(1).raw({1, 2, 3, 4, 5, 6});  // 6 of the MAC's 8 bytes
  RunResult r = decodeDatagrams(
      {datagram({counterSample(1, 0, 1, {taggedWithLength(counterTag::kHostAdapters, 24, macCut)})})});
  EXPECT_EQ(blockLines(r.out), "counterBlock_tag 0:2001\nadaptor_0_ifIndex 5\nadaptor_0_MACs 1\n");
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

}  // namespace
