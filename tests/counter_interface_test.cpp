// Interface and radio counter blocks, in version 5 samples and as the
// blocks of version 2/4 counter samples.
#include <gtest/gtest.h>

#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// These two trailers let a test tell how far decoding got. A sample decoded to its end prints
// both, while one abandoned on an unknown block version is expected to print the datagram trailer
// alone.
const char* const kEndSample = "endSample   ----------------------\n";
const char* const kEndDatagram = "endDatagram   =================================\n";

// Each block's fields hold their field numbers 1, 2, 3, ...
const char* const kGenericLines =
    "ifIndex 1\n"
    "networkType 2\n"
    "ifSpeed 3\n"
    "ifDirection 4\n"
    "ifStatus 5\n"
    "ifInOctets 6\n"
    "ifInUcastPkts 7\n"
    "ifInMulticastPkts 8\n"
    "ifInBroadcastPkts 9\n"
    "ifInDiscards 10\n"
    "ifInErrors 11\n"
    "ifInUnknownProtos 12\n"
    "ifOutOctets 13\n"
    "ifOutUcastPkts 14\n"
    "ifOutMulticastPkts 15\n"
    "ifOutBroadcastPkts 16\n"
    "ifOutDiscards 17\n"
    "ifOutErrors 18\n"
    "ifPromiscuousMode 19\n";

// The text holds no tag line, so the version 5 test can put "counterBlock_tag 0:2" before it and
// the version 2/4 test can append it straight after the generic lines.
const char* const kEthernetLines =
    "dot3StatsAlignmentErrors 1\n"
    "dot3StatsFCSErrors 2\n"
    "dot3StatsSingleCollisionFrames 3\n"
    "dot3StatsMultipleCollisionFrames 4\n"
    "dot3StatsSQETestErrors 5\n"
    "dot3StatsDeferredTransmissions 6\n"
    "dot3StatsLateCollisions 7\n"
    "dot3StatsExcessiveCollisions 8\n"
    "dot3StatsInternalMacTransmitErrors 9\n"
    "dot3StatsCarrierSenseErrors 10\n"
    "dot3StatsFrameTooLongs 11\n"
    "dot3StatsInternalMacReceiveErrors 12\n"
    "dot3StatsSymbolErrors 13\n";

// As a version 2/4 block these lines follow the generic ones under block version 3; in version 5
// they stand alone behind tag 0:3.
const char* const kTokenRingLines =
    "dot5StatsLineErrors 1\n"
    "dot5StatsBurstErrors 2\n"
    "dot5StatsACErrors 3\n"
    "dot5StatsAbortTransErrors 4\n"
    "dot5StatsInternalErrors 5\n"
    "dot5StatsLostFrameErrors 6\n"
    "dot5StatsReceiveCongestions 7\n"
    "dot5StatsFrameCopiedErrors 8\n"
    "dot5StatsTokenErrors 9\n"
    "dot5StatsSoftErrors 10\n"
    "dot5StatsHardErrors 11\n"
    "dot5StatsSignalLoss 12\n"
    "dot5StatsTransmitBeacons 13\n"
    "dot5StatsRecoverys 14\n"
    "dot5StatsLobeWires 15\n"
    "dot5StatsRemoves 16\n"
    "dot5StatsSingles 17\n"
    "dot5StatsFreqErrors 18\n";

// The format number and the block version differ here: this block is 0:4 in version 5, but block
// version 5 in the older samples.
const char* const kVgLines =
    "dot12InHighPriorityFrames 1\n"
    "dot12InHighPriorityOctets 2\n"
    "dot12InNormPriorityFrames 3\n"
    "dot12InNormPriorityOctets 4\n"
    "dot12InIPMErrors 5\n"
    "dot12InOversizeFrameErrors 6\n"
    "dot12InDataErrors 7\n"
    "dot12InNullAddressedFrames 8\n"
    "dot12OutHighPriorityFrames 9\n"
    "dot12OutHighPriorityOctets 10\n"
    "dot12TransitionIntoTrainings 11\n"
    "dot12HCInHighPriorityOctets 12\n"
    "dot12HCInNormPriorityOctets 13\n"
    "dot12HCOutHighPriorityOctets 14\n";

// The older samples carry this block under block version 7 without a generic block before it,
// unlike the Ethernet, token ring and VG blocks.
const char* const kVlanLines =
    "in_vlan 1\n"
    "octets 2\n"
    "ucastPkts 3\n"
    "multicastPkts 4\n"
    "broadcastPkts 5\n"
    "discards 6\n";

// Used for version 5 alone. Block version 6 of the older samples holds just the generic block, so
// this text has no place in the table further down.
const char* const k80211Lines =
    "dot11TransmittedFragmentCount 1\n"
    "dot11MulticastTransmittedFrameCount 2\n"
    "dot11FailedCount 3\n"
    "dot11RetryCount 4\n"
    "dot11MultipleRetryCount 5\n"
    "dot11FrameDuplicateCount 6\n"
    "dot11RTSSuccessCount 7\n"
    "dot11RTSFailureCount 8\n"
    "dot11ACKFailureCount 9\n"
    "dot11ReceivedFragmentCount 10\n"
    "dot11MulticastReceivedFrameCount 11\n"
    "dot11FCSErrorCount 12\n"
    "dot11TransmittedFrameCount 13\n"
    "dot11WEPUndecryptableCount 14\n"
    "dot11QoSDiscardedFragmentCount 15\n"
    "dot11AssociatedStationCount 16\n"
    "dot11QoSCFPollsReceivedCount 17\n"
    "dot11QoSCFPollsUnusedCount 18\n"
    "dot11QoSCFPollsUnusableCount 19\n"
    "dot11QoSCFPollsLostCount 20\n";

// Eight blocks share one sample, so a decoder that reads a field too wide or too narrow shifts
// what follows and breaks the later lines too. Values given to fixedCounterBlock replace the
// leading fields, and the rest keep their field numbers: the processor block gets three values, so
// its memory fields still print 4 and 5.
TEST(InterfaceCounters, EveryBlockPrintsItsKeysInWireOrder) {
  RunResult r = decodeCounterBlocks({
      fixedCounterBlock(kGenericInterfaceLayout),
      fixedCounterBlock(kEthernetLayout),
      fixedCounterBlock(kTokenRingLayout),
      fixedCounterBlock(kVgLayout),
      fixedCounterBlock(kVlanLayout),
      fixedCounterBlock(k80211Layout),
      fixedCounterBlock(kProcessorLayout, {1234, 4294967295u, 10000}),
      fixedCounterBlock(kRadioLayout),
  });
  // The three processor percentages cover the cases of that format: 1234 is hundredths of a
  // percent and prints 12.3, all bits set prints unknown, and 10000 prints 100.0.
  std::string expected = std::string("counterBlock_tag 0:1\n") + kGenericLines +
                         "counterBlock_tag 0:2\n" + kEthernetLines +
                         "counterBlock_tag 0:3\n" + kTokenRingLines +
                         "counterBlock_tag 0:4\n" + kVgLines +
                         "counterBlock_tag 0:5\n" + kVlanLines +
                         "counterBlock_tag 0:6\n" + k80211Lines +
                         "counterBlock_tag 0:1001\n"
                         "5s_cpu 12.3\n"
                         "1m_cpu unknown\n"
                         "5m_cpu 100.0\n"
                         "total_memory_bytes 4\n"
                         "free_memory_bytes 5\n"
                         "counterBlock_tag 0:1002\n"
                         "radio_elapsed_time 1\n"
                         "radio_on_channel_time 2\n"
                         "radio_on_channel_busy_time 3\n";
  EXPECT_EQ(blockLines(r.out), expected);
  // Standard error must hold the banner and nothing more, which shows that no block raised a
  // length error or ended the datagram early.
  EXPECT_EQ(r.err, kPcapBanner);
}

// The raw value is divided by 100, the quotient is rounded to float, and that float is printed
// with one decimal. The order matters, because a tie in decimal such as 0.45 is settled by which
// side the nearest float falls on.
TEST(InterfaceCounters, PercentageIsTheQuotientRoundedToSinglePrecision) {
  struct Case {
    uint32_t value;
    const char* printed;
  };
  // 4294967294 is the largest value still treated as a number. Its quotient 42949672.94 lies where
  // floats are 4 apart, so it becomes 42949672 and prints with .0. In the 16777235 case the wrong
  // order of conversion would print 167772.4 instead of 167772.3, so the case tells the two apart.
  const Case cases[] = {
      {0, "0.0"},
      {1234, "12.3"},
      {1235, "12.4"},  // 12.35 in single precision lies just above 12.35
      {45, "0.4"},     // 0.45 in single precision lies just below 0.45
      {10000, "100.0"},
      {4294967294u, "42949672.0"},
      // 167772.35 rounds to 167772.34375 in single precision; converting V
      // to single precision first (16777236) would give 167772.359375.
      {16777235, "167772.3"},
      {4294967295u, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The other four fields are fixed, 100 printing as 1.0 and the memory sizes as 0, so the first
    // percentage is the one part of the output that varies between cases.
    RunResult r = decodeCounterBlocks({fixedCounterBlock(kProcessorLayout, {c.value, 100, 100, 0, 0})});
    EXPECT_EQ(blockLines(r.out), std::string("counterBlock_tag 0:1001\n") + "5s_cpu " + c.printed +
                                     "\n1m_cpu 1.0\n5m_cpu 1.0\ntotal_memory_bytes 0\nfree_memory_bytes 0\n");
  }
}

// The words 1 and 0 must give 1 * 2^32 + 0 = 4294967296. With the words swapped the result would
// be 1, so the value shows the order clearly.
TEST(InterfaceCounters, SixtyFourBitFieldsTakeTheHighWordFirst) {
  Xdr body;
  body.u32(7).u32(6).u32(1).u32(0);  // ifIndex, networkType, ifSpeed as the words 1 and 0
  // Sixteen fields need eighteen words because ifInOctets and ifOutOctets take two each. With the
  // four words above this makes 22 words, the 88 bytes of a whole generic block.
  for (int i = 0; i < 18; ++i) body.u32(0);  // ifDirection to ifPromiscuousMode
  RunResult r = decodeCounterBlocks({tagged(counterTag::kGenericInterface, body)});
  // Checking the neighbours as well shows that ifSpeed used exactly two words: a one-word read
  // would leave the 0 word to be taken for ifDirection and shift the fields after it.
  EXPECT_NE(blockLines(r.out).find("networkType 6\nifSpeed 4294967296\nifDirection 0\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, kPcapBanner);
}

// 0x12345678 is 305419896 in decimal. Masking it to the 12 bits of a VLAN ID would print 0x678,
// which is 1656.
TEST(InterfaceCounters, VlanIdIsPrintedWhole) {
  RunResult r = decodeCounterBlocks({fixedCounterBlock(kVlanLayout, {0x12345678})});
  EXPECT_EQ(blockLines(r.out), "counterBlock_tag 0:5\nin_vlan 305419896\noctets 2\nucastPkts 3\n"
                               "multicastPkts 4\nbroadcastPkts 5\ndiscards 6\n");
}

TEST(InterfaceCounters, TruncatedGenericBlockStopsAtTheDatagramEnd) {
  // Fields 1 to 6 (ifIndex to ifInOctets), then the datagram ends.
  Xdr partial = fixedCounterBody(kGenericInterfaceLayout).truncated(32);
  // The declared length is the correct 88, so the length check has nothing to object to and the
  // failure comes from the missing bytes alone. The 32 bytes sent are 4 + 4 + 8 + 4 + 4 + 8 for
  // the first six fields.
  Xdr sample = counterSample(1, 0, 1, {taggedWithLength(counterTag::kGenericInterface, 88, partial)});
  RunResult r = decodeDatagrams({datagram({sample})});
  // Fields are printed as they are read, so the six complete ones appear although the block fails
  // at ifInUcastPkts.
  EXPECT_EQ(blockLines(r.out),
            "counterBlock_tag 0:1\nifIndex 1\nnetworkType 2\nifSpeed 3\nifDirection 4\nifStatus 5\n"
            "ifInOctets 6\n");
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

// Version 2/4 counter samples: the counter block version names the blocks.
std::string v2v4Sample(uint32_t blockVersion, const std::string& blockText) {
  // The sequence number 9, the source 3:258 and the interval 30 are fixed here and must match the
  // arguments the tests pass to counterSampleV2V4. The source word packs a type in the top byte
  // and an index in the lower 24 bits, hence (3 << 24) | 258. No trailer is added, since a failed
  // sample has none.
  return "startSample ----------------------\n"
         "sampleType_tag 0:2\n"
         "sampleType COUNTERSSAMPLE\n"
         "sampleSequenceNo 9\n"
         "sourceId 3:258\n"
         "statsSamplingInterval 30\n"
         "counterBlockVersion " + std::to_string(blockVersion) + "\n" + blockText;
}

// These samples have no tag or length per block, so the block version word alone decides which
// bodies are read and in what order. The table covers the accepted values 1 to 7.
TEST(CounterSampleV2V4, BlockVersionNamesTheBlocks) {
  struct Case {
    uint32_t blockVersion;
    std::vector<const FixedCounterLayout*> wire;
    std::string printed;
  };
  const Case cases[] = {
      {1, {&kGenericInterfaceLayout}, kGenericLines},
      {2, {&kGenericInterfaceLayout, &kEthernetLayout}, std::string(kGenericLines) + kEthernetLines},
      {3, {&kGenericInterfaceLayout, &kTokenRingLayout}, std::string(kGenericLines) + kTokenRingLines},
      {4, {&kGenericInterfaceLayout}, kGenericLines},
      {5, {&kGenericInterfaceLayout, &kVgLayout}, std::string(kGenericLines) + kVgLines},
      {6, {&kGenericInterfaceLayout}, kGenericLines},
      {7, {&kVlanLayout}, kVlanLines},
  };
  // Both datagram versions must decode the same sample bytes to the same sample text; only the
  // prologue differs.
  for (uint32_t datagramVersion : {2u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "datagram version " << datagramVersion << ", block version "
                                      << c.blockVersion);
      Xdr blocks;
      // Bodies are joined bare, without tag and length words, so a wrong size in one moves the
      // start of the next.
      for (const FixedCounterLayout* l : c.wire) blocks.append(fixedCounterBody(*l));
      Xdr sample = counterSampleV2V4(9, (3u << 24) | 258, 30, c.blockVersion, blocks);
      Xdr d = datagram(DatagramHeader{.version = datagramVersion}, {sample});
      RunResult r = decodeDatagrams({d});
      EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), datagramVersion, "10.0.0.1", -1, 1,
                                        1000, 1) +
                           v2v4Sample(c.blockVersion, c.printed) + kEndSample + kEndDatagram);
      EXPECT_EQ(r.err, kPcapBanner);
    }
  }
}

TEST(CounterSampleV2V4, UnknownBlockVersionIsADecodeError) {
  // 0 and 8 lie just outside the accepted range 1 to 7, one on each side.
  for (uint32_t blockVersion : {0u, 8u}) {
    SCOPED_TRACE(blockVersion);
    // The extra word is never decoded. It is there to appear after the stop marker in the dump,
    // which proves the position where reading ended.
    Xdr sample = counterSampleV2V4(9, (3u << 24) | 258, 30, blockVersion, Xdr().u32(0xAABBCCDD));
    Xdr d = datagram(DatagramHeader{.version = 4}, {sample});
    RunResult r = decodeDatagrams({d});
    // The datagram trailer is still expected here while the sample trailer is not. The size 48
    // includes the unread last word.
    EXPECT_EQ(r.out, datagramPrologue(48, 4, "10.0.0.1", -1, 1, 1000, 1) + v2v4Sample(blockVersion, "") +
                         kEndDatagram);
    // The report names the sender and dumps the datagram, marking where
    // decoding stopped: right after the block version word.
    const std::string head = std::string(kPcapBanner) + "unknown stats version (source IP = 0.0.0.0) 00-00-00-04-";
    const std::string tail = "-<*>-AA-BB-CC-DD\ncaught exception: 2\n";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    // This has to stop the test, because with a shorter text the unsigned subtraction below would
    // wrap and substr would throw std::out_of_range.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  }
}

}  // namespace
