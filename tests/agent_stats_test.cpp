// Statistics of loss: gaps in the datagram and sample sequence numbers,
// late arrivals, duplicates and restarts, counted from crafted numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datagram/agent_stats.h"
#include "kit/counter_blocks.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/sflow.h"

namespace {

// One row of the table below: the numbers are fed in order to a fresh tracker, and the three
// totals are compared only after the last one. A gap that is filled later therefore never shows in
// the expected values.
struct SequenceCase {
  const char* name;
  std::vector<uint32_t> numbers;
  uint64_t lost, duplicates, resets;
};

// The number sequences fix how a number behind the highest is judged. One that fills a gap takes
// back a loss: 1, 2, 5 counts 3 and 4 as lost, and a late 3 leaves 1. One already seen is a
// duplicate. One too far behind is a restart and takes nothing back: 1, 300, 2 keeps all 298
// losses.
TEST(SequenceTracker, GapsLateArrivalsDuplicatesAndRestarts) {
  // Distances are taken modulo 2^32, so 0xFFFFFFFF followed by 2 misses just 0 and 1. The rows
  // also bracket the window for late arrivals: 3 behind the highest still fills its gap, while 298
  // behind is already a restart.
  const SequenceCase cases[] = {
      {"in order", {1, 2, 3, 4}, 0, 0, 0},
      {"two missing", {1, 2, 5}, 2, 0, 0},
      {"one of them late", {1, 2, 5, 3}, 1, 0, 0},
      {"both late, in reverse", {1, 2, 5, 4, 3}, 0, 0, 0},
      {"late by three", {1, 2, 3, 5, 6, 7, 4}, 0, 0, 0},
      {"a duplicate", {1, 2, 2, 3}, 0, 1, 0},
      {"a late one twice", {1, 3, 2, 2}, 0, 1, 0},
      {"the highest twice", {1, 3, 3}, 1, 1, 0},
      {"older than the first is not a gap", {5, 4, 6}, 0, 0, 0},
      {"wrap at 2^32", {0xFFFFFFFE, 0xFFFFFFFF, 0, 1}, 0, 0, 0},
      {"gap across the wrap", {0xFFFFFFFF, 2}, 2, 0, 0},
      {"restart far behind", {1000, 1001, 1, 2}, 0, 0, 1},
      {"late beyond the window is a restart", {1, 300, 2}, 298, 0, 1},
      {"a gap beyond the window stays lost", {1, 2, 1000, 3}, 997, 0, 1},
  };
  for (const SequenceCase& c : cases) {
    SequenceTracker t;
    for (uint32_t n : c.numbers) t.see(n);
    // The case name is added to the message because all rows share these three expectations.
    EXPECT_EQ(t.lost(), c.lost) << c.name;
    EXPECT_EQ(t.duplicates(), c.duplicates) << c.name;
    EXPECT_EQ(t.resets(), c.resets) << c.name;
  }
}

// A version 5 datagram of one flow sample from data source 0:3.
Xdr oneSample(uint8_t agentLast, uint32_t subAgent, uint32_t sequence, uint32_t uptime, uint32_t sampleSequence) {
  // The flow sample carries no records, so its size does not depend on the arguments, and the byte
  // totals of a test can be worked out from a single datagram.
  return datagram(DatagramHeader{5, {10, 0, 0, agentLast}, subAgent, sequence, uptime},
                  {flowSample({.sequence = sampleSequence, .sourceIndex = 3}, {})});
}

// Loss is kept per agent address and sub-agent. Datagrams of three such pairs go through one
// AgentStats, and numbers that repeat between the pairs must not be taken for duplicates or gaps
// of one another.
TEST(AgentStats, TwoAgentsASubAgentALateDatagramADuplicateAndARestart) {
  struct Sent {
    uint8_t agent;
    uint32_t subAgent, sequence, uptime, sampleSequence;
  };
  const Sent sent[] = {
      // 10.0.0.1 sub-agent 0: 1 to 4, 6 (5 lost, and sample 15), then it
      // restarts at 1 with its uptime.
      {1, 0, 1, 101000, 11}, {1, 0, 2, 102000, 12}, {1, 0, 3, 103000, 13}, {1, 0, 4, 104000, 14},
      {1, 0, 6, 106000, 16}, {1, 0, 1, 500, 1}, {1, 0, 2, 600, 2},
      // 10.0.0.1 sub-agent 1: 1, 2, 4 (3 lost).
      {1, 1, 1, 1000, 1}, {1, 1, 2, 2000, 2}, {1, 1, 4, 4000, 3},
      // 10.0.0.2: 4 arrives late by three, 6 twice; sample 5 of its source missing.
      {2, 0, 1, 1000, 1}, {2, 0, 2, 2000, 2}, {2, 0, 3, 3000, 3}, {2, 0, 5, 5000, 4}, {2, 0, 6, 6000, 6},
      {2, 0, 7, 7000, 7}, {2, 0, 4, 4000, 8}, {2, 0, 6, 6000, 9},
  };
  InProcessDecoder in(kOutputForward);
  AgentStats stats;
  for (const Sent& s : sent) {
    // Datagram takes a pointer and a length, so the bytes are held in a named vector that lives
    // until decodeDatagram returns.
    std::vector<uint8_t> bytes = oneSample(s.agent, s.subAgent, s.sequence, s.uptime, s.sampleSequence).data();
    decodeDatagram(in.decoder(), Datagram{bytes.data(), static_cast<uint32_t>(bytes.size()), unknownSender(), 0, 0},
                   &stats);
  }
  // The size is the same for all rows because the arguments only change the values of fixed-width
  // fields. The totals are multiples of it: seven datagrams for the first pair, three for the
  // second and eight for the third.
  const uint32_t size = static_cast<uint32_t>(oneSample(1, 0, 1, 1, 1).size());
  auto bytes = [&](int datagrams) { return std::to_string(datagrams * size); };
  std::string lines;
  stats.writeLines(lines);
  EXPECT_EQ(lines,
            "stats agent=10.0.0.1 sub_agent=0 datagrams=7 samples=7 bytes=" + bytes(7) +
                " decode_errors=0 lost_datagrams=1 duplicates=0 resets=1 lost_samples=1\n"
                "stats agent=10.0.0.1 sub_agent=1 datagrams=3 samples=3 bytes=" + bytes(3) +
                " decode_errors=0 lost_datagrams=1 duplicates=0 resets=0 lost_samples=0\n"
                "stats agent=10.0.0.2 sub_agent=0 datagrams=8 samples=8 bytes=" + bytes(8) +
                " decode_errors=0 lost_datagrams=0 duplicates=1 resets=0 lost_samples=1\n");
}

// A sample of data source 0:3 by its sample type tag (1 flow, 2 counter,
// 3 expanded flow, 4 expanded counter, 5 discard; in version 2 and 4
// datagrams 1 flow and 2 counter) and its sequence number.
struct Sampled {
  uint32_t tag, sequence;
};

// Builds the sample with the encoder of its tag, always for source index 3, so that samples of
// different tags meet at the same data source and only their type can keep their sequences apart.
Xdr sampleOf(uint32_t version, const Sampled& s) {
  const FlowSampleFields flow{.sequence = s.sequence, .sourceIndex = 3};
  // In these versions any tag other than 1 becomes a counter sample, so a table row for version 2
  // or 4 should use tags 1 and 2 only.
  if (version != 5)
    return s.tag == 1 ? flowSampleV2V4(flow, kPacketDataIPv4, ipv4DataBody({}), {})
                      : counterSampleV2V4(s.sequence, 3, 30, 7, fixedCounterBody(kVlanLayout));
  switch (s.tag) {
    case 1: return flowSample(flow, {});
    case 2: return counterSample(s.sequence, 0, 3, {});
    case 3: return flowSampleExpanded(flow, {});
    case 4: return counterSampleExpanded(s.sequence, 0, 3, {});
    // Any tag outside 1 to 4 ends up here, not just 5.
    default: return discardSample({.sequence = s.sequence, .sourceIndex = 3}, {});
  }
}

// The datagrams of one agent, numbered from 1, each with its samples.
std::vector<Xdr> datagramsOf(uint32_t version, const std::vector<std::vector<Sampled>>& datagrams) {
  std::vector<Xdr> out;
  for (const std::vector<Sampled>& samples : datagrams) {
    std::vector<Xdr> built;
    for (const Sampled& s : samples) built.push_back(sampleOf(version, s));
    // Taken before the push, so the first datagram gets number 1. Numbers without gaps and an
    // uptime that rises by 1000 keep lost_datagrams and resets at 0, and any loss reported must
    // come from the samples.
    const uint32_t n = static_cast<uint32_t>(out.size()) + 1;
    out.push_back(datagram(DatagramHeader{.version = version, .sequence = n, .uptime = 1000 * n}, built));
  }
  return out;
}

// The agent line of 10.0.0.1 when none of its datagrams is lost.
std::string agentLine(const std::vector<Xdr>& datagrams, size_t samples, uint64_t lostSamples) {
  // Summed one by one, since these datagrams hold different numbers and types of samples and so
  // differ in size.
  size_t bytes = 0;
  for (const Xdr& d : datagrams) bytes += d.size();
  return "stats agent=10.0.0.1 sub_agent=0 datagrams=" + std::to_string(datagrams.size()) +
         " samples=" + std::to_string(samples) + " bytes=" + std::to_string(bytes) +
         " decode_errors=0 lost_datagrams=0 duplicates=0 resets=0 lost_samples=" + std::to_string(lostSamples) +
         "\n";
}

// A data source numbers its flow, counter and discard samples apart; an
// expanded sample goes on with the sequence of its compact form.
TEST(AgentStats, EachSampleTypeOfADataSourceIsASequenceOfItsOwn) {
  constexpr uint32_t F = 1, C = 2, XF = 3, XC = 4, D = 5;
  struct Case {
    const char* name;
    uint32_t version;
    std::vector<std::vector<Sampled>> datagrams;
    uint64_t lostSamples;
  };
  // In the row where three gaps add up, the flows jump from 1 to 4 (2 lost), the counters from 1
  // to 3 (1 lost) and the discards from 2 to 5 (2 lost), which makes 5. A sequence shared by flows
  // and counters would fail the first row, where 1000 is followed by 5.
  const Case cases[] = {
      {"flow and counter far apart, nothing lost",
       5,
       {{{F, 1000}, {C, 5}}, {{F, 1001}}, {{C, 6}, {F, 1002}}, {{C, 7}}},
       0},
      {"a counter number does not fill a flow gap", 5, {{{F, 1}, {C, 1}}, {{F, 3}, {C, 2}}}, 1},
      {"a counter lost while the flows are whole", 5, {{{F, 1}, {C, 1}}, {{F, 2}, {C, 3}}}, 1},
      {"expanded flow samples go on with the compact", 5, {{{F, 1}}, {{XF, 2}}, {{F, 3}, {XF, 4}}}, 0},
      {"a gap between compact and expanded flow", 5, {{{F, 1}}, {{XF, 3}}}, 1},
      {"expanded counter samples go on with the compact", 5, {{{C, 1}}, {{XC, 2}, {C, 3}}}, 0},
      {"discard samples numbered apart from the flows", 5, {{{F, 100}, {D, 1}}, {{F, 101}, {D, 2}}, {{D, 4}}}, 1},
      {"the gaps of the three sequences add up", 5, {{{F, 1}, {C, 1}, {D, 1}}, {{F, 4}, {C, 3}, {D, 2}}, {{D, 5}}}, 5},
      {"version 4: flow and counter apart", 4, {{{F, 1000}, {C, 5}}, {{F, 1001}, {C, 7}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoder and statistics are made anew for each row, because the rows use the same agent and
    // source and start their datagram numbers at 1 again.
    InProcessDecoder in(kOutputForward);
    AgentStats stats;
    const std::vector<Xdr> datagrams = datagramsOf(c.version, c.datagrams);
    size_t samples = 0;
    for (const auto& d : c.datagrams) samples += d.size();
    for (const Xdr& d : datagrams) {
      std::vector<uint8_t> bytes = d.data();
      // A datagram that does not decode ends the test here, so that it cannot pass for a wrong
      // count of lost samples further down.
      ASSERT_EQ(decodeDatagram(in.decoder(),
                               Datagram{bytes.data(), static_cast<uint32_t>(bytes.size()), unknownSender(), 0, 0},
                               &stats),
                0);
    }
    std::string lines;
    stats.writeLines(lines);
    EXPECT_EQ(lines, agentLine(datagrams, samples, c.lostSamples));
  }
}

// The table holds data sources, not sequences: a source's three sample
// types take one place.
TEST(AgentStats, ADataSourceTakesOnePlaceForItsThreeSampleTypes) {
  InProcessDecoder in(kOutputForward);
  AgentStats stats;
  // Sends one datagram to the shared statistics. The caller passes rising datagram numbers, as the
  // table of sources has to fill up across many datagrams.
  auto decode = [&](uint32_t sequence, const std::vector<Xdr>& samples) {
    std::vector<uint8_t> bytes = datagram(DatagramHeader{.sequence = sequence}, samples).data();
    decodeDatagram(in.decoder(), Datagram{bytes.data(), static_cast<uint32_t>(bytes.size()), unknownSender(), 0, 0},
                   &stats);
  };
  // Sources 0:1 to 0:65535 with one flow sample each, 1024 to a datagram.
  uint32_t sequence = 0;
  // Fills all places but one with the sources 1 to kMaxSources - 1. With 65536 places the last
  // round starts at 64513 and adds 1023 samples, not 1024.
  for (uint32_t first = 1; first < AgentStats::kMaxSources; first += 1024) {
    std::vector<Xdr> samples;
    for (uint32_t i = first; i < first + 1024 && i < AgentStats::kMaxSources; ++i)
      samples.push_back(flowSample({.sourceIndex = i}, {}));
    decode(++sequence, samples);
  }
  // The last place: flow, counter and discard samples of 0:70000.
  decode(++sequence, {flowSample({.sourceIndex = 70000}, {}), counterSample(1, 0, 70000, {}),
                      discardSample({.sourceIndex = 70000}, {})});
  // If the sample types took a place each, only the first of the three samples would have found
  // room and two would be untracked.
  EXPECT_EQ(stats.untrackedSamples(), 0u);
  // The table is full now, so a new source is counted as untracked; no earlier source makes room
  // for it.
  decode(++sequence, {counterSample(1, 0, 70001, {})});
  EXPECT_EQ(stats.untrackedSamples(), 1u);
}

// Which counter an error goes to depends on how far the header could be read. With a whole header
// the datagram belongs to its agent even if a sample is cut; with a cut header no agent gets it.
TEST(AgentStats, DecodeErrorsCountForTheAgentOrBeforeTheHeader) {
  InProcessDecoder in(kOutputForward);
  AgentStats stats;
  std::vector<uint8_t> whole = oneSample(1, 0, 1, 1000, 1).data();
  // Four bytes short at the end: the header is intact and the only sample is incomplete, so it is
  // not added to samples.
  std::vector<uint8_t> cutInSample(whole.begin(), whole.end() - 4);
  // Twelve bytes hold the version, the address type and the IPv4 address, but not the sub-agent or
  // the sequence number. Even with the address present no agent entry is counted up.
  std::vector<uint8_t> cutInHeader(whole.begin(), whole.begin() + 12);
  for (const auto* d : {&whole, &cutInSample, &cutInHeader})
    decodeDatagram(in.decoder(), Datagram{d->data(), static_cast<uint32_t>(d->size()), unknownSender(), 0, 0}, &stats);
  // Asserted, since the checks that follow index the first agent.
  ASSERT_EQ(stats.agents().size(), 1u);
  EXPECT_EQ(stats.agents()[0].datagrams, 2u);
  EXPECT_EQ(stats.agents()[0].samples, 1u);
  EXPECT_EQ(stats.agents()[0].decodeErrors, 1u);
  // The datagram with the cut sample repeats sequence number 1, and its number is recorded
  // although its decoding fails.
  EXPECT_EQ(stats.agents()[0].sequence.duplicates(), 1u);
  EXPECT_EQ(stats.headerErrors(), 1u);
}

}  // namespace

namespace {

// -S with a capture file: the gaps in a capture are lost datagrams too.
TEST(AgentStats, CaptureFileStatisticsAtTheEnd) {
  // The first agent skips datagram 3 and sample 3, one loss of each. The second starts at 7 and
  // loses nothing, because counting begins with the first number seen.
  const std::vector<Xdr> datagrams = {oneSample(1, 0, 1, 1000, 1), oneSample(1, 0, 2, 2000, 2),
                                      oneSample(1, 0, 4, 4000, 4), oneSample(2, 0, 7, 1000, 1)};
  RunResult r = decodeDatagrams(datagrams, {"-l", "-S"});
  const std::string size = std::to_string(datagrams[0].size());
  EXPECT_EQ(r.err, std::string(kPcapBanner) +
                       "stats datagrams=4 kernel_drops=0 ring_drops=0 forwarded=0 send_errors=0 undecodable=0 "
                       "untracked_datagrams=0\n"
                       "stats agent=10.0.0.1 sub_agent=0 datagrams=3 samples=3 bytes=" +
                       std::to_string(3 * datagrams[0].size()) +
                       " decode_errors=0 lost_datagrams=1 duplicates=0 resets=0 lost_samples=1\n"
                       "stats agent=10.0.0.2 sub_agent=0 datagrams=1 samples=1 bytes=" + size +
                       " decode_errors=0 lost_datagrams=0 duplicates=0 resets=0 lost_samples=0\n");
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace

namespace {

// With -r: five datagrams of flow and counter samples of one data source,
// interleaved and numbered far apart, nothing lost.
TEST(AgentStats, CaptureWithInterleavedFlowAndCounterSamplesLosesNothing) {
  // The flow numbers run from 4000 to 4005 and the counter numbers from 12 to 15. The last
  // datagram carries both in expanded form (tags 4 and 3) and must go on with the same two
  // sequences. The five datagrams hold 2, 2, 1, 3 and 2 samples, 10 in all.
  const std::vector<Xdr> datagrams = datagramsOf(5, {{{1, 4000}, {2, 12}},
                                                     {{1, 4001}, {1, 4002}},
                                                     {{2, 13}},
                                                     {{1, 4003}, {2, 14}, {1, 4004}},
                                                     {{4, 15}, {3, 4005}}});
  RunResult r = decodeDatagrams(datagrams, {"-q", "-S"});
  EXPECT_EQ(r.err, std::string(kPcapBanner) +
                       "stats datagrams=5 kernel_drops=0 ring_drops=0 forwarded=0 send_errors=0 undecodable=0 "
                       "untracked_datagrams=0\n" +
                       agentLine(datagrams, 10, 0));
  EXPECT_EQ(r.exitCode, 0);
}

// The classic pcap file without its record `drop` (counting from 1).
std::string withoutRecord(const std::string& pcap, int drop) {
  // The file header of 24 bytes is kept as it is. A drop of 0, or one past the last record,
  // removes nothing.
  std::string out = pcap.substr(0, 24);
  size_t at = 24;
  // Each record has a header of 16 bytes; the loop ends when less than that is left.
  for (int n = 1; at + 16 <= pcap.size(); ++n) {
    uint32_t captured;
    // The captured length stands 8 bytes into the record header. It is read in the host's byte
    // order, so the function suits only files written in that order.
    std::memcpy(&captured, pcap.data() + at + 8, 4);
    if (n != drop) out += pcap.substr(at, 16 + captured);
    // Advances over the dropped record as well, otherwise the next round would read it again.
    at += 16 + captured;
  }
  return out;
}

// The Open vSwitch capture numbers flow samples 1 to 145 and counter
// samples 1 to 16 of its data source 2:1000; its fourth datagram (number
// 4) carries flow samples 10 to 16 and nothing else.
TEST(AgentStats, ADatagramCutFromARealCaptureLosesItsFlowSamples) {
  const std::string whole = readFile(SFLOWDUMP_EXAMPLES "/ovs_rate1_hdr128.pcap");
  // Stops here if the capture could not be read, as an empty file would only give confusing output
  // later.
  ASSERT_FALSE(whole.empty());
  struct Case {
    int dropRecord;  // 0: none
    const char* lost;
  };
  // Without record 4 the flow samples 10 to 16 are missing, which is 16 - 10 + 1 = 7. The datagram
  // holds no counter samples, so that sequence adds nothing to the sum.
  for (const Case& c : {Case{0, "lost_datagrams=0 duplicates=0 resets=0 lost_samples=0\n"},
                        Case{4, "lost_datagrams=1 duplicates=0 resets=0 lost_samples=7\n"}}) {
    SCOPED_TRACE(c.dropRecord);
    const std::string file = writeTempFile(c.dropRecord ? withoutRecord(whole, c.dropRecord) : whole);
    RunResult r = runSflowdump({"-r", file, "-q", "-S"});
    EXPECT_EQ(r.exitCode, 0);
    // Only the end of the standard error text is compared, which leaves the totals of datagrams,
    // samples and bytes out of the test; the whole text is shown on failure.
    EXPECT_TRUE(r.err.ends_with(c.lost)) << r.err;
  }
}

}  // namespace
