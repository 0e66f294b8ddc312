// Statistics of loss: gaps in the datagram and sample sequence numbers,
// late arrivals, duplicates and restarts, counted from crafted numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datagram/agent_stats.h"
#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/sflow.h"

namespace {

struct SequenceCase {
  const char* name;
  std::vector<uint32_t> numbers;
  uint64_t lost, duplicates, resets;
};

TEST(SequenceTracker, GapsLateArrivalsDuplicatesAndRestarts) {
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
    EXPECT_EQ(t.lost(), c.lost) << c.name;
    EXPECT_EQ(t.duplicates(), c.duplicates) << c.name;
    EXPECT_EQ(t.resets(), c.resets) << c.name;
  }
}

// A version 5 datagram of one flow sample from data source 0:3.
Xdr oneSample(uint8_t agentLast, uint32_t subAgent, uint32_t sequence, uint32_t uptime, uint32_t sampleSequence) {
  return datagram(DatagramHeader{5, {10, 0, 0, agentLast}, subAgent, sequence, uptime},
                  {flowSample({.sequence = sampleSequence, .sourceIndex = 3}, {})});
}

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
    std::vector<uint8_t> bytes = oneSample(s.agent, s.subAgent, s.sequence, s.uptime, s.sampleSequence).data();
    decodeDatagram(in.decoder(), Datagram{bytes.data(), static_cast<uint32_t>(bytes.size()), unknownSender(), 0, 0},
                   &stats);
  }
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

TEST(AgentStats, DecodeErrorsCountForTheAgentOrBeforeTheHeader) {
  InProcessDecoder in(kOutputForward);
  AgentStats stats;
  std::vector<uint8_t> whole = oneSample(1, 0, 1, 1000, 1).data();
  std::vector<uint8_t> cutInSample(whole.begin(), whole.end() - 4);
  std::vector<uint8_t> cutInHeader(whole.begin(), whole.begin() + 12);
  for (const auto* d : {&whole, &cutInSample, &cutInHeader})
    decodeDatagram(in.decoder(), Datagram{d->data(), static_cast<uint32_t>(d->size()), unknownSender(), 0, 0}, &stats);
  ASSERT_EQ(stats.agents().size(), 1u);
  EXPECT_EQ(stats.agents()[0].datagrams, 2u);
  EXPECT_EQ(stats.agents()[0].samples, 1u);
  EXPECT_EQ(stats.agents()[0].decodeErrors, 1u);
  EXPECT_EQ(stats.agents()[0].sequence.duplicates(), 1u);
  EXPECT_EQ(stats.headerErrors(), 1u);
}

}  // namespace

namespace {

// -S with a capture file: the gaps in a capture are lost datagrams too.
TEST(AgentStats, CaptureFileStatisticsAtTheEnd) {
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
