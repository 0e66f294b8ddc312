// Loss made visible: per agent (address and sub-agent id) the datagrams,
// samples and bytes seen, decode errors, and the gaps in the datagram
// sequence numbers (lost datagrams), duplicates and restarts; per data
// source the gaps in the sample sequence numbers, which it numbers apart
// for its flow, counter and discard samples. UDP reorders and
// duplicates datagrams, so a number that arrives late within a window of
// recent numbers fills its gap instead of counting as lost.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "decode/decode.h"

// One sequence of numbers (datagram or sample sequence numbers).
class SequenceTracker {
 public:
  static constexpr uint32_t kWindow = 256;

  void see(uint32_t sequence);
  // The counter started again (the agent restarted) at `sequence`.
  void restart(uint32_t sequence);
  // The counter will start again at the next number seen; what was
  // counted so far stays.
  void startAgain() { started_ = false; }
  // Whether the sequence has seen a number, and the highest so far.
  bool started() const { return started_; }
  uint32_t highest() const { return highest_; }

  uint64_t lost() const { return lost_; }
  uint64_t duplicates() const { return duplicates_; }
  uint64_t resets() const { return resets_; }

 private:
  bool seen(uint32_t back) const { return (window_[back / 64] >> (back % 64)) & 1; }
  void mark(uint32_t back) { window_[back / 64] |= uint64_t{1} << (back % 64); }
  void shift(uint32_t by);

  void start(uint32_t sequence);

  bool started_ = false;
  uint32_t first_ = 0;  // numbers before it were never counted as lost
  uint32_t highest_ = 0;
  // Bit k: highest_ - k was seen.
  uint64_t window_[kWindow / 64] = {};
  uint64_t lost_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t resets_ = 0;
};

// The sample sequences a data source numbers on its own: flow samples
// (compact and expanded), counter samples (compact and expanded) and
// discard samples.
enum class SampleKind : uint8_t { flow, counter, discard };
constexpr size_t kSampleKinds = 3;

struct DataSourceStats {
  uint32_t sourceClass;
  uint32_t sourceIndex;
  uint64_t samples = 0;
  std::array<SequenceTracker, kSampleKinds> sequences;

  SequenceTracker& sequence(SampleKind kind) { return sequences[static_cast<size_t>(kind)]; }
  // The gaps of its three sequences together.
  uint64_t lost() const;
};

struct AgentStatsEntry {
  Address agent;
  uint32_t subAgent;
  uint32_t index;  // in the order agents were first seen
  uint64_t datagrams = 0;
  uint64_t samples = 0;
  uint64_t bytes = 0;
  uint64_t decodeErrors = 0;
  uint32_t uptime = 0;  // of the datagram with the highest sequence number
  int64_t lastSeenMicros = 0;  // time of the agent's last datagram
  SequenceTracker sequence;
  std::vector<uint32_t> sources;  // indexes into the data source table
};

// The statistics of one decoder. Memory is bounded: at most kMaxAgents
// agents and kMaxSources data sources in all; beyond them datagrams and
// samples are counted as untracked. The tables grow with new agents and
// sources only, never with datagrams.
class AgentStats {
 public:
  static constexpr size_t kMaxAgents = 4096;
  static constexpr size_t kMaxSources = 65536;

  AgentStats();

  // A datagram whose header was read: its agent, sub-agent and sequence.
  void datagram(const SampleRecord& r);
  // A flow, counter or discard sample of the current datagram, decoded
  // whole.
  void sample(const SampleRecord& r, SampleKind kind);
  // The end of a datagram; `aborted` when it could not be decoded to its
  // end (counted for its agent, or as undecodable before its header).
  void endDatagram(bool aborted);

  const std::vector<AgentStatsEntry>& agents() const { return agents_; }
  const DataSourceStats& source(uint32_t index) const { return sources_[index]; }
  // These three may be read from another thread while the decode goes on.
  uint64_t untrackedDatagrams() const { return untrackedDatagrams_.load(std::memory_order_relaxed); }
  uint64_t untrackedSamples() const { return untrackedSamples_.load(std::memory_order_relaxed); }
  uint64_t headerErrors() const { return headerErrors_.load(std::memory_order_relaxed); }

  // One "stats agent=ADDRESS sub_agent=N ..." line per agent, in the
  // order the agents were first seen.
  void writeLines(std::string& out) const;

 private:
  AgentStatsEntry* find(const SampleRecord& r);
  DataSourceStats* findSource(const SampleRecord& r);

  // Agents by type, address and sub-agent; data sources by agent, class
  // and index. The tables hold them in the order they were first seen.
  using AgentKey = std::array<uint32_t, 6>;
  using SourceKey = std::array<uint32_t, 3>;
  struct KeyHash {
    template <size_t N>
    size_t operator()(const std::array<uint32_t, N>& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint32_t w : k) h = (h ^ w) * 1099511628211ull;
      return static_cast<size_t>(h);
    }
  };
  std::unordered_map<AgentKey, uint32_t, KeyHash> agentIndex_;
  std::unordered_map<SourceKey, uint32_t, KeyHash> sourceIndex_;
  std::vector<AgentStatsEntry> agents_;
  std::vector<DataSourceStats> sources_;
  AgentStatsEntry* current_ = nullptr;  // the agent of the datagram being decoded
  std::atomic<uint64_t> untrackedDatagrams_{0};
  std::atomic<uint64_t> untrackedSamples_{0};
  std::atomic<uint64_t> headerErrors_{0};  // datagrams that ended before their header did
  bool inDatagram_ = false;
};
