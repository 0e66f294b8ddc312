/*
 * Keeps loss statistics per agent and per data source from the sequence numbers in datagrams and
 * samples. For each datagram the calls must come in the order datagram(), sample() for each
 * decoded sample, endDatagram(); the first sets current_, the second relies on it and the last
 * clears it. A datagram that fails before its header is read gets endDatagram() alone. Both levels
 * count gaps with the same SequenceTracker, and a restart seen in the datagram numbers also
 * restarts the sample trackers of that agent.
 */
#include "datagram/agent_stats.h"

#include <cstring>

// Moves the window up so that bit 0 can stand for a new highest number. With by = 70, words is 1
// and bits is 6: word 3 becomes word 2 << 6 with the top 6 bits of word 1 below.
void SequenceTracker::shift(uint32_t by) {
  if (by >= kWindow) {
    std::memset(window_, 0, sizeof window_);
    return;
  }
  const uint32_t words = by / 64;
  const uint32_t bits = by % 64;
  constexpr uint32_t n = kWindow / 64;
  // Goes from the top word down because the shift is done in place: each word reads only lower
  // ones, which still hold their old values.
  for (uint32_t i = n; i-- > 0;) {
    uint64_t v = i >= words ? window_[i - words] << bits : 0;
    // Without the test of bits, a shift by a multiple of 64 would shift right by 64, which is
    // undefined in C++.
    if (bits && i > words) v |= window_[i - words - 1] >> (64 - bits);
    window_[i] = v;
  }
}

// Leaves lost_, duplicates_ and resets_ alone, so the totals run on across restarts.
void SequenceTracker::start(uint32_t sequence) {
  started_ = true;
  first_ = sequence;
  highest_ = sequence;
  std::memset(window_, 0, sizeof window_);
  mark(0);
}

void SequenceTracker::restart(uint32_t sequence) {
  ++resets_;
  start(sequence);
}

void SequenceTracker::see(uint32_t sequence) {
  if (!started_) {
    start(sequence);
    return;
  }
  // Sequence numbers count up and wrap at 2^32.
  const int64_t ahead = static_cast<int32_t>(sequence - highest_);
  // The signed 32-bit difference handles the wrap: from 4294967295 to 1 is 2 ahead, so one number
  // is lost. From 10 to 14 counts 3 as lost; if 12 then arrives, back is 2 and the count falls to
  // 2.
  if (ahead > 0) {
    lost_ += static_cast<uint64_t>(ahead - 1);  // until they arrive late
    shift(static_cast<uint32_t>(ahead));
    highest_ = sequence;
    mark(0);
  } else if (-ahead < kWindow) {
    const uint32_t back = static_cast<uint32_t>(-ahead);
    // Back is 0 to 255 here; 0 is the highest number itself, whose bit is always set, so a repeat
    // of it counts as a duplicate.
    if (seen(back)) {
      ++duplicates_;
    } else {
      mark(back);
      // Late: it fills the gap counted when a higher number came first.
      if (static_cast<int32_t>(sequence - first_) > 0) --lost_;
    }
  } else {
    // Far behind the window: the agent started counting again.
    restart(sequence);
  }
}

uint64_t DataSourceStats::lost() const {
  uint64_t gaps = 0;
  for (const SequenceTracker& t : sequences) gaps += t.lost();
  return gaps;
}

namespace {

// Datagrams reordered on the way differ in uptime by far less than this.
constexpr uint64_t kRestartUptimeSlackMs = 10000;

}  // namespace

AgentStats::AgentStats() {
  agentIndex_.reserve(64);
  agents_.reserve(64);
}

// Returns the agent's entry, adding it if new, or null when the table is full. Adding can move
// agents_, so an earlier pointer into it must not be used afterwards; current_ is safe to hold
// because it is assigned from this result.
AgentStatsEntry* AgentStats::find(const SampleRecord& r) {
  // The unused address words stay zero, so an IPv4 key is the same each time. An address of
  // another type copies no bytes: such agents are told apart by type and sub-agent only.
  AgentKey key{r.datagram.agent.type, 0, 0, 0, 0, r.datagram.agentSubId};
  size_t n = r.datagram.agent.type == kAddressIPv4 ? 4 : r.datagram.agent.type == kAddressIPv6 ? 16 : 0;
  std::memcpy(&key[1], r.datagram.agent.bytes, n);
  auto it = agentIndex_.find(key);
  if (it != agentIndex_.end()) return &agents_[it->second];
  if (agents_.size() == kMaxAgents) return nullptr;
  const uint32_t index = static_cast<uint32_t>(agents_.size());
  agentIndex_.emplace(key, index);
  AgentStatsEntry& e = agents_.emplace_back();
  e.agent = r.datagram.agent;
  e.subAgent = r.datagram.agentSubId;
  e.index = index;
  return &e;
}

// Needs a non-null current_. The agent's index is part of the key, so equal source ids of two
// agents stay apart. The pointer returned holds only until another source is added, which is why
// the agent keeps indexes.
DataSourceStats* AgentStats::findSource(const SampleRecord& r) {
  const SourceKey key{current_->index, r.sample.sourceIdClass, r.sample.sourceIdIndex};
  auto it = sourceIndex_.find(key);
  if (it != sourceIndex_.end()) return &sources_[it->second];
  if (sources_.size() == kMaxSources) return nullptr;
  const uint32_t index = static_cast<uint32_t>(sources_.size());
  sourceIndex_.emplace(key, index);
  current_->sources.push_back(index);
  DataSourceStats& s = sources_.emplace_back();
  s.sourceClass = r.sample.sourceIdClass;
  s.sourceIndex = r.sample.sourceIdIndex;
  return &s;
}

void AgentStats::datagram(const SampleRecord& r) {
  inDatagram_ = true;
  current_ = find(r);
  if (!current_) {
    untrackedDatagrams_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  AgentStatsEntry& e = *current_;
  ++e.datagrams;
  e.bytes += r.datagram.size;
  e.lastSeenMicros = r.datagram.timeMicros;
  // A number at or behind the highest with an uptime well below its
  // datagram's is an agent that restarted, not a late datagram.
  const bool behind = e.sequence.started() && static_cast<int32_t>(r.datagram.sequenceNo - e.sequence.highest()) <= 0;
  // Added in 64 bits so that an uptime near 2^32 cannot wrap. With e.uptime at 60000, an uptime of
  // 20000 gives 30000 and means a restart; 55000 gives 65000 and is left to see() as late or
  // duplicate.
  if (behind && uint64_t{r.datagram.sysUpTime} + kRestartUptimeSlackMs < e.uptime) {
    e.sequence.restart(r.datagram.sequenceNo);
    for (uint32_t s : e.sources)
      for (SequenceTracker& t : sources_[s].sequences) t.startAgain();
  } else {
    e.sequence.see(r.datagram.sequenceNo);
  }
  // Runs after the tracker is updated: a late datagram leaves the uptime alone, while a restart,
  // now the highest, replaces it with the lower one.
  if (e.sequence.highest() == r.datagram.sequenceNo) e.uptime = r.datagram.sysUpTime;
}

void AgentStats::sample(const SampleRecord& r, SampleKind kind) {
  if (!current_) {
    untrackedSamples_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Counted before the source lookup, so a sample that finds the source table full is in both the
  // agent's count and the untracked one.
  ++current_->samples;
  DataSourceStats* s = findSource(r);
  if (!s) {
    untrackedSamples_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ++s->samples;
  s->sequence(kind).see(r.sample.sequenceNo);
}

void AgentStats::endDatagram(bool aborted) {
  // inDatagram_ is still false only if datagram() was not called, which means the header was not
  // read to its end. It is kept apart from current_, which is also null for an untracked agent.
  if (aborted && !inDatagram_) headerErrors_.fetch_add(1, std::memory_order_relaxed);
  if (aborted && current_) ++current_->decodeErrors;
  inDatagram_ = false;
  current_ = nullptr;
}

void AgentStats::writeLines(std::string& out) const {
  char agent[48];
  for (const AgentStatsEntry& e : agents_) {
    uint64_t sampleGaps = 0;
    for (uint32_t s : e.sources) sampleGaps += sources_[s].lost();
    out += "stats agent=";
    out += addressToText(e.agent, agent);
    out += " sub_agent=" + std::to_string(e.subAgent);
    out += " datagrams=" + std::to_string(e.datagrams);
    out += " samples=" + std::to_string(e.samples);
    out += " bytes=" + std::to_string(e.bytes);
    out += " decode_errors=" + std::to_string(e.decodeErrors);
    out += " lost_datagrams=" + std::to_string(e.sequence.lost());
    out += " duplicates=" + std::to_string(e.sequence.duplicates());
    out += " resets=" + std::to_string(e.sequence.resets());
    out += " lost_samples=" + std::to_string(sampleGaps);
    out += '\n';
  }
}
