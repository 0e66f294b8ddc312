// Counter sample framing: both version 5 forms, the block walk by tag, the
// block and sample length checks, the output modes, a real capture and
// random counter datagrams.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "decode/decode.h"
#include "kit/in_process.h"
#include "kit/counter_blocks.h"
#include "kit/counter_fuzz.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Builds sFlow datagrams in memory, word by word, runs them through the decoder and compares the
// printed text and the error text with what is spelled out here. Most tests are tables: a case
// gives a sample or block, often with a declared length that differs from its body, and the lines
// or the error it must lead to. The missing end-of-sample line is the sign that a sample was
// abandoned, while the end-of-datagram line is still printed. The later tests run a real capture
// through the program and feed assorted valid datagrams to a fuzzer as seeds. The tests share
// constants and helpers but no state, so they can run in any order.
const char* const kStartSample = "startSample ----------------------\n";
const char* const kEndSample = "endSample   ----------------------\n";
const char* const kEndDatagram = "endDatagram   =================================\n";

// The banner precedes the decoder's messages on the error stream, so a failing case only spells
// out what follows it.
std::string withBanner(const std::string& err) { return kPcapBanner + err; }

// The compact form packs the source into one word, class in the top 8 bits and index in the low
// 24: 2:1000 is 2 * 2^24 + 1000 = 33555432. The expanded form has a word for each. The same word
// 16777217 therefore reads as 1:1 in the compact form but stays a whole class, 16777217, in the
// expanded one.
TEST(CounterSample, BothFormsPrintTheirHeader) {
  struct Case {
    const char* name;
    Xdr sample;
    std::string printed;  // from the sample type line on
  };
  const Case cases[] = {
      {"compact, no blocks", counterSample(5, 2, 1000, {}),
       "sampleType_tag 0:2\nsampleType COUNTERSSAMPLE\nsampleSequenceNo 5\nsourceId 2:1000\n"},
      {"compact, the word 2^24 + 1 is class 1, index 1", counterSample(6, 1, 1, {}),
       "sampleType_tag 0:2\nsampleType COUNTERSSAMPLE\nsampleSequenceNo 6\nsourceId 1:1\n"},
      {"compact, highest class and index", counterSample(4294967295u, 255, 0xFFFFFF, {}),
       "sampleType_tag 0:2\nsampleType COUNTERSSAMPLE\nsampleSequenceNo 4294967295\nsourceId 255:16777215\n"},
      {"expanded, class and index are whole words", counterSampleExpanded(7, 0x01000001, 0xFFFFFFFF, {}),
       "sampleType_tag 0:4\nsampleType COUNTERSSAMPLE\nsampleSequenceNo 7\nsourceId 16777217:4294967295\n"},
      {"expanded with a block",
       counterSampleExpanded(8, 0, 3, {fixedCounterBlock(kRadioLayout, {10, 20, 30})}),
       "sampleType_tag 0:4\nsampleType COUNTERSSAMPLE\nsampleSequenceNo 8\nsourceId 0:3\n"
       "counterBlock_tag 0:1002\nradio_elapsed_time 10\nradio_on_channel_time 20\nradio_on_channel_busy_time "
       "30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because the expected prologue contains the size of the datagram.
    Xdr d = datagram({c.sample});
    RunResult r = decodeDatagrams({d});
    // The whole output is compared, so an extra, missing or reordered line fails, not only a wrong
    // header value.
    EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 1) +
                         kStartSample + c.printed + kEndSample + kEndDatagram);
    EXPECT_EQ(r.err, kPcapBanner);
    EXPECT_EQ(r.exitCode, 0);
  }
}

// A compact sample without blocks holds three words, 12 bytes: sequence number, source and block
// count. The expanded one has class and index apart, so 16. The declared length is rounded up to a
// multiple of four before the comparison, so 10 passes as 12, while 8 and 16 fail. In the message
// "expected" is the declared length and "found" is what was consumed.
TEST(CounterSample, SampleLengthMustMatchWhatTheSampleHeld) {
  struct Case {
    const char* name;
    uint32_t tag;
    uint32_t declared;
    bool expanded;
    std::string err;  // empty: the sample passes
  };
  const Case cases[] = {
      {"compact, no blocks, 12", 2, 12, false, ""},
      {"compact, no blocks, 10 rounds up to 12", 2, 10, false, ""},
      {"compact, no blocks, 16", 2, 16, false, "counters_sample length error (expected 16, found 12)\n"},
      {"compact, no blocks, 8", 2, 8, false, "counters_sample length error (expected 8, found 12)\n"},
      {"expanded, no blocks, 16", 4, 16, true, ""},
      {"expanded, no blocks, 12", 4, 12, true, "counters_sample length error (expected 12, found 16)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tag, declared length and body are set independently here, so the tag of a case must agree
    // with its expanded flag: 2 for compact, 4 for expanded.
    Xdr sample = taggedWithLength(c.tag, c.declared, counterSampleBody(3, 0, 9, c.expanded, {}));
    Xdr d = datagram({sample});
    // With these 8 bytes a sample that declares 16 but sends 12 still lies inside the datagram, so
    // the length mismatch is what fails and not the end of the data.
    d.u32(0).u32(0);  // room for a longer sample than sent
    RunResult r = decodeDatagrams({d});
    bool passes = c.err.empty();
    EXPECT_EQ(r.out.find(kEndSample) != std::string::npos, passes) << r.out;
    // Exception 3 is the outcome of a length mismatch; running out of datagram gives 1, as in
    // BlocksPastTheDatagramEndAbandonIt.
    EXPECT_EQ(r.err, passes ? kPcapBanner : withBanner(c.err + "caught exception: 3\n"));
  }
}

// The rounding is the same as for samples, but the message shows the declared length unrounded: 86
// becomes 88 and passes, 90 becomes 92, fails against 88 and is reported as 90. The number is
// printed as signed, hence -1 for 2^32 - 1. An unknown block has no decoder to disagree with its
// length, so a declared 6 just skips 8 bytes.
TEST(CounterSample, BlockLengthMustBeWhatItsDecoderConsumedRoundedUp) {
  struct Case {
    const char* name;
    Xdr block;
    std::string err;  // empty: the block passes
  };
  // One 88-byte body serves all the generic interface cases; only the length declared for it
  // changes.
  Xdr generic = fixedCounterBody(kGenericInterfaceLayout);
  const Case cases[] = {
      {"generic interface declared 88", taggedWithLength(counterTag::kGenericInterface, 88, generic), ""},
      {"generic interface declared 86", taggedWithLength(counterTag::kGenericInterface, 86, generic), ""},
      {"generic interface declared 80", taggedWithLength(counterTag::kGenericInterface, 80, generic),
       "counters_sample_element length error (expected 80, found 88)\n"},
      {"generic interface declared 90", taggedWithLength(counterTag::kGenericInterface, 90, generic),
       "counters_sample_element length error (expected 90, found 88)\n"},
      {"generic interface declared 2^32 - 1",
       taggedWithLength(counterTag::kGenericInterface, 4294967295u, generic),
       "counters_sample_element length error (expected -1, found 88)\n"},
      {"virtual disk declared 48",
       taggedWithLength(counterTag::kVirtDiskIo, 48, fixedCounterBody(kVirtDiskIoLayout)),
       "counters_sample_element length error (expected 48, found 52)\n"},
      {"memcache declared 140",
       taggedWithLength(counterTag::kMemcache, 140, fixedCounterBody(kMemcacheLayout)),
       "counters_sample_element length error (expected 140, found 144)\n"},
      {"unknown block declared 6, skipped with its fill",
       taggedWithLength(sflowTag(0, 9), 6, Xdr().u32(1).u32(2)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = decodeCounterBlocks({c.block});
    bool passes = c.err.empty();
    EXPECT_EQ(r.out.find(kEndSample) != std::string::npos, passes) << r.out;
    EXPECT_EQ(r.err, passes ? kPcapBanner : withBanner(c.err + "caught exception: 3\n"));
  }
}

// The length is checked after the block's decoder has run, so its lines are already out when the
// mismatch is found. The radio block behind it must leave no trace, since the failure ends the
// walk.
TEST(CounterSample, FailingBlockHasPrintedAllItsLinesFirst) {
  RunResult r =
      decodeCounterBlocks({taggedWithLength(counterTag::kVirtDiskIo, 48, fixedCounterBody(kVirtDiskIoLayout)),
                           fixedCounterBlock(kRadioLayout)});
  // The values 1 to 8 are the default fill of the layout, numbered in field order, so a swapped or
  // skipped field shows up as a wrong number.
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:2103\nvdsk_capacity 1\nvdsk_allocation 2\nvdsk_available 3\nvdsk_rd_req 4\n"
            "vdsk_rd_bytes 5\nvdsk_wr_req 6\nvdsk_wr_bytes 7\nvdsk_errs 8\n");
  // The datagram is closed in the output even though its sample was not.
  EXPECT_EQ(r.out.substr(r.out.size() - std::string(kEndDatagram).size()), kEndDatagram);
}

// A tag carries the enterprise in its upper 20 bits and the format in the lower 12. 1:1 is 4097
// and must not be taken for 0:1, and 4300:5 is 4300 * 4096 + 5 = 17612805. Matching on the format
// alone would confuse such pairs. The datapath id case also checks the word order of a 64-bit
// value: words 1 and 2 give 2^32 + 2 = 4294967298.
TEST(CounterSample, TagsAreMatchedOnAllThirtyTwoBits) {
  struct Case {
    const char* name;
    Xdr block;
    std::string printed;
  };
  const Case cases[] = {
      {"1:1 is not the generic interface block",
       tagged(sflowTag(1, 1), fixedCounterBody(kGenericInterfaceLayout)),
       "counterBlock_tag 1:1\nskipping unknown counters_sample_element: 1:1 len=88\n"},
      {"0:1004 is the OpenFlow port", tagged(sflowTag(0, 1004), Xdr().u32(1).u32(2).u32(3)),
       "counterBlock_tag 0:1004\nopenflow_datapath_id 4294967298\nopenflow_port 3\n"},
      {"0:9 is unknown", tagged(sflowTag(0, 9), Xdr().u32(1).u32(2).u32(3)),
       "counterBlock_tag 0:9\nskipping unknown counters_sample_element: 0:9 len=12\n"},
      {"4300:5 is the transaction block", tagged(sflowTag(4300, 5), Xdr().u32(1).u32(2).u64(3)),
       "counterBlock_tag 4300:5\ntransactions 1\nerrors 2\nduration_uS 3\n"},
      {"4300:1 is unknown", tagged(sflowTag(4300, 1), Xdr().u32(1)),
       "counterBlock_tag 4300:1\nskipping unknown counters_sample_element: 4300:1 len=4\n"},
      {"0:2000 is the host description", tagged(sflowTag(0, 2000), hostDescriptionBody("", {}, 0, 0, "")),
       "counterBlock_tag 0:2000\nUUID 00000000000000000000000000000000\nmachine_type 0\nos_name 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A radio block after it shows that the walk went on at the right place.
    RunResult r = decodeCounterBlocks({c.block, fixedCounterBlock(kRadioLayout)});
    EXPECT_EQ(blockLines(r.out), c.printed +
                                     "counterBlock_tag 0:1002\nradio_elapsed_time 1\n"
                                     "radio_on_channel_time 2\nradio_on_channel_busy_time 3\n");
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

// Whatever was read before the data ran out stays printed: the skip message comes before the skip
// itself, and the radio block shows its first field before the second one fails. With no block
// sent at all, nothing follows the sample header.
TEST(CounterSample, BlocksPastTheDatagramEndAbandonIt) {
  struct Case {
    const char* name;
    Xdr block;
    std::string printed;
  };
  const Case cases[] = {
      {"unknown block longer than the datagram", taggedWithLength(sflowTag(0, 9), 100000, Xdr().u32(0)),
       "counterBlock_tag 0:9\nskipping unknown counters_sample_element: 0:9 len=100000\n"},
      {"unknown block running past the end", taggedWithLength(sflowTag(0, 9), 40, Xdr().u32(0)),
       "counterBlock_tag 0:9\nskipping unknown counters_sample_element: 0:9 len=40\n"},
      {"known block cut short", taggedWithLength(counterTag::kRadio, 12, Xdr().u32(5)),
       "counterBlock_tag 0:1002\nradio_elapsed_time 5\n"},
      {"block count larger than the blocks sent", Xdr(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cutting the 12-byte body to 8 keeps sequence number and source and drops the block count of
    // 0, so that a false count can be written in its place.
    Xdr body = counterSampleBody(1, 0, 1, false, {}).truncated(8);
    body.u32(3).append(c.block);  // three blocks announced, one sent
    Xdr d = datagram({tagged(2, body)});
    // The second datagram goes through the same run, which shows that the failure of the first
    // leaves nothing behind that disturbs it.
    RunResult r = decodeDatagrams({d, datagram({counterSample(2, 0, 1, {})})});
    // The next datagram decodes normally.
    std::string second = datagramPrologue(48, 5, "10.0.0.1", 0, 1, 1000, 1) + kStartSample +
                         "sampleType_tag 0:2\nsampleType COUNTERSSAMPLE\nsampleSequenceNo 2\nsourceId 0:1\n" +
                         kEndSample + kEndDatagram;
    EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 1) +
                         kStartSample +
                         "sampleType_tag 0:2\nsampleType COUNTERSSAMPLE\nsampleSequenceNo 1\nsourceId 0:1\n" +
                         c.printed + kEndDatagram + second);
    EXPECT_EQ(r.err, withBanner("caught exception: 1\n"));
  }
}

// The blocks are decoded in these modes too, although none of their lines appear: the bad
// datagram, an Ethernet block of 52 bytes declared as 48, must still report its error.
TEST(CounterSample, OtherOutputModesDecodeSilently) {
  Xdr good = datagram({counterSample(
      1, 0, 1, {fixedCounterBlock(kGenericInterfaceLayout), fixedCounterBlock(kEthernetLayout)})});
  Xdr bad = datagram({counterSample(
      1, 0, 1, {taggedWithLength(counterTag::kEthernet, 48, fixedCounterBody(kEthernetLayout))})});
  for (const char* option : {"-l", "-H", "-t"}) {
    SCOPED_TRACE(option);
    RunResult r = decodeDatagrams({good, bad}, {option});
    // Looks for words of the text dump instead of demanding empty output, so a mode remains free
    // to write something of its own.
    for (const char* text : {"COUNTERSSAMPLE", "ifIndex", "dot3Stats", "startSample", "endDatagram"})
      EXPECT_EQ(r.out.find(text), std::string::npos) << text;
    EXPECT_EQ(
        r.err,
        withBanner("counters_sample_element length error (expected 48, found 52)\ncaught exception: 3\n"));
  }
}

// The counter samples of a capture from Open vSwitch: every block it sends
// decodes (the values of 0:1004, 0:1005, 0:2203 and 0:2207 are checked in
// counter_new_blocks_test.cpp).
TEST(CounterSample, OpenVSwitchCaptureDecodesWithoutErrors) {
  RunResult r = runSflowdump({"-r", SFLOWDUMP_EXAMPLES "/ovs_rate1_hdr128.pcap"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "pcap version=2.4 snaplen=262144 linktype=1 \n");

  // The first line each block prints after its tag. The keys are also the full set of blocks the
  // capture may contain, so a new block in it needs an entry here.
  const std::map<std::string, std::string> lineAfterTag = {
      {"0:1", "ifIndex "},
      {"0:2", "dot3StatsAlignmentErrors "},
      {"0:1004", "openflow_datapath_id "},
      {"0:1005", "port_name "},
      {"0:2203", "app_user_time "},
      {"0:2207", "ovs_dp_hits "},
  };
  std::map<std::string, int> blocksSeen;
  long announced = 0, ended = 0, counterSamples = 0, counterTypes = 0;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 tests for a prefix; 16 is the length of "samplesInPacket " with its
    // blank, as 17 is for "counterBlock_tag " below.
    if (line.rfind("samplesInPacket ", 0) == 0) announced += std::stol(line.substr(16));
    if (line == "endSample   ----------------------") ++ended;
    if (line == "sampleType_tag 0:2") ++counterSamples;
    if (line == "sampleType COUNTERSSAMPLE") ++counterTypes;
    if (line.rfind("counterBlock_tag ", 0) == 0) {
      std::string tag = line.substr(17);
      ++blocksSeen[tag];
      std::string next;
      // Takes the line after the tag out of the outer loop's reach. If the output ended here, next
      // would stay empty and the prefix check would fail.
      std::getline(lines, next);
      // Must come before the at() below, which throws for a tag that is not in the map.
      ASSERT_TRUE(lineAfterTag.count(tag)) << "unexpected block " << tag;
      EXPECT_EQ(next.rfind(lineAfterTag.at(tag), 0), 0u) << tag << ": " << next;
    }
  }
  EXPECT_GT(counterSamples, 0);
  // The type line is the same for both forms while only tag 0:2 is counted, so equality means the
  // capture has no expanded counter samples.
  EXPECT_EQ(counterTypes, counterSamples);
  // An abandoned sample prints no end line, so the sums agree only if every announced sample was
  // decoded to its end.
  EXPECT_EQ(ended, announced);
  // Tags outside the map have already stopped the test, so equal sizes mean that each listed block
  // occurred at least once.
  EXPECT_EQ(blocksSeen.size(), lineAfterTag.size());
}

// Random and mutated counter datagrams, decoded in this process: every one
// ends at its recovery point or decodes, and no read leaves the datagram.
std::vector<Xdr> seedDatagrams() {
  // The order matters, because the second seed picks blocks by index: 0 is the generic interface,
  // 4 the VLAN block and 21 the host description, the first one after the 21 fixed layouts. Append
  // new layouts behind these, and adjust the last index when the list grows.
  std::vector<Xdr> blocks;
  for (const FixedCounterLayout* l : {&kGenericInterfaceLayout,
                                      &kEthernetLayout,
                                      &kTokenRingLayout,
                                      &kVgLayout,
                                      &kVlanLayout,
                                      &k80211Layout,
                                      &kProcessorLayout,
                                      &kRadioLayout,
                                      &kHostParentLayout,
                                      &kHostCpuLayout,
                                      &kHostMemoryLayout,
                                      &kHostDiskIoLayout,
                                      &kHostNetIoLayout,
                                      &kVirtNodeLayout,
                                      &kVirtCpuLayout,
                                      &kVirtMemoryLayout,
                                      &kVirtDiskIoLayout,
                                      &kVirtNetIoLayout,
                                      &kMemcacheLayout,
                                      &kHttpLayout,
                                      &kAppTransactionsLayout})
    blocks.push_back(fixedCounterBlock(*l));
  std::array<uint8_t, 16> uuid{};
  blocks.push_back(tagged(counterTag::kHostDescription, hostDescriptionBody("host", uuid, 1, 2, "release")));
  // One adapter with an address and one with an empty list, so that both lengths of the inner list
  // are among the seeds.
  blocks.push_back(tagged(counterTag::kHostAdapters, hostAdaptersBody({{1, {{1, 2, 3, 4, 5, 6}}}, {2, {}}})));
  blocks.push_back(tagged(sflowTag(0, 9), Xdr().u32(1).u32(2)));  // unknown, skipped by its length

  std::vector<Xdr> seeds;
  seeds.push_back(datagram({counterSample(1, 0, 1, blocks)}));
  seeds.push_back(datagram(
      {counterSampleExpanded(2, 3, 4, {blocks[0], blocks[4], blocks[21]}), switchPortCounterSample(3, 5)}));
  std::vector<Xdr> v2v4;
  // Each counters version has its own body: 7 is the VLAN counters alone, the others start with
  // the generic interface counters, and 2, 3 and 5 add Ethernet, token ring and VG counters.
  for (uint32_t version = 1; version <= 7; ++version) {
    Xdr b;
    if (version != 7) b.append(fixedCounterBody(kGenericInterfaceLayout));
    if (version == 2) b.append(fixedCounterBody(kEthernetLayout));
    if (version == 3) b.append(fixedCounterBody(kTokenRingLayout));
    if (version == 5) b.append(fixedCounterBody(kVgLayout));
    if (version == 7) b.append(fixedCounterBody(kVlanLayout));
    v2v4.push_back(counterSampleV2V4(version, version, 30, version, b));
  }
  seeds.push_back(datagram(DatagramHeader{.version = 4}, v2v4));
  // Index 1 is version 2, generic interface plus Ethernet, because the loop starts at 1.
  seeds.push_back(datagram(DatagramHeader{.version = 2}, {v2v4[1]}));
  return seeds;
}

TEST(CounterFuzz, RandomAndMutatedDatagramsStayInsideTheirBytes) {
  // Among these words are lengths that pass in the tests above (12, 16, 88), both sides of the
  // signed 32-bit limit, and 0xFFFFFFFC, the largest multiple of four; rounding 0xFFFFFFFF up to
  // four no longer fits in 32 bits.
  fuzzCounterDatagrams({seedDatagrams(),
                        {0, 1, 2, 3, 4, 5, 7, 8, 12, 16, 88, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFC, 0xFFFFFFFF},
                        30000,
                        20240601,
                        50});
}

}  // namespace
