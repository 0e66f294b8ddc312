/*
 * Gathers the figures for the metrics page and writes it. takeAgentFigures() flattens the agent
 * statistics into plain rows, and SnapshotSlot passes a worker's snapshot between threads under a
 * mutex, with a generation number telling a new one from the old. renderMetrics() then merges the
 * snapshots of all workers, adding up the agents' counts but keeping just the newest copy of each
 * counter series, and writes the families group by group through one ExpositionWriter.
 */
#include "metrics/snapshot.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include <cstdio>

void takeAgentFigures(const AgentStats& stats, std::vector<AgentFigures>& into) {
  into.clear();
  for (const AgentStatsEntry& e : stats.agents()) {
    // Sample sequences are kept per data source, so the agent's losses are summed over its
    // sources, separately for each sample kind.
    std::array<uint64_t, kSampleKinds> lostSamples{};
    for (uint32_t s : e.sources)
      for (size_t k = 0; k < kSampleKinds; ++k) lostSamples[k] += stats.source(s).sequences[k].lost();
    // The row is filled by position, so this order must follow the order of AgentFigures' fields.
    into.push_back({e.agent, e.subAgent, e.datagrams, e.samples, e.decodeErrors, e.sequence.lost(), lostSamples,
                    e.sequence.duplicates(), e.sequence.resets(), e.lastSeenMicros});
  }
}

// Raises the flag and returns the generation current at that moment, both under the lock. The
// caller hands the number back to read(), which takes any different generation as the answer to
// wait for.
uint64_t SnapshotSlot::request() {
  std::lock_guard<std::mutex> lock(mutex_);
  requested_.store(true, std::memory_order_release);
  return generation_;
}

void SnapshotSlot::close() {
  {
    // Set under the mutex so that a reader which has just tested the condition and is about to
    // sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  published_.notify_all();
}

// Copies out whatever snapshot is stored once the generation has moved on, the slot is closed or
// the timeout has passed. The three outcomes are not told apart: after a timeout the caller gets
// the previous snapshot.
void SnapshotSlot::read(uint64_t requested, std::chrono::milliseconds timeout, WorkerSnapshot& into) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first sleep as well, so a snapshot published between
  // request() and read() is returned at once.
  published_.wait_for(lock, timeout, [&] { return generation_ != requested || closed_; });
  into = snapshot_;
}

namespace {

using enum MetricType;

// Orders by type, then by the whole byte array whatever the type, so bytes a type does not use
// must be filled alike for two equal addresses to match.
bool addressLess(const Address& a, const Address& b) {
  if (a.type != b.type) return a.type < b.type;
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}
bool addressEqual(const Address& a, const Address& b) {
  return a.type == b.type && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// The view may point into `text`, so the buffer has to live until the view has been used.
std::string_view agentText(const Address& a, char (&text)[48]) { return addressToText(a, text); }

void single(ExpositionWriter& w, const char* name, const char* help, MetricType type, uint64_t value) {
  w.family(name, help, type);
  w.beginSample(name);
  w.value(value);
}

// Decode errors and refused series come in as totals over the workers; the other figures are taken
// from `h`.
void writeProcess(ExpositionWriter& w, const HealthFigures& h, uint64_t decodeErrors, uint64_t untrackedSeries) {
  single(w, "sflowdump_workers", "Receive workers.", gauge, h.workers);
  single(w, "sflowdump_datagrams_received_total", "Datagrams received.", counter, h.datagrams);
  single(w, "sflowdump_kernel_drops_total", "Datagrams the kernel dropped for a full socket receive buffer.", counter,
         h.kernelDrops);
  single(w, "sflowdump_queue_drops_total", "Datagrams dropped for a full worker queue.", counter, h.ringDrops);
  single(w, "sflowdump_decode_errors_total", "Datagrams of known agents that could not be decoded to their end.",
         counter, decodeErrors);
  single(w, "sflowdump_undecodable_datagrams_total",
         "Datagrams that ended before their header did, empty ones included.", counter, h.undecodable);
  single(w, "sflowdump_empty_datagrams_total", "Empty datagrams received.", counter, h.emptyDatagrams);
  single(w, "sflowdump_untracked_datagrams_total", "Datagrams of agents beyond the agent table's bound.", counter,
         h.untrackedDatagrams);
  single(w, "sflowdump_series_refused_total",
         "Counter samples not kept as series because the series table was full.", counter, untrackedSeries);
  // Left out without an accept list, so that a zero here means a list is in force and has refused
  // nothing.
  if (h.acceptListGiven)
    single(w, "sflowdump_rejected_datagrams_total", "Datagrams of senders the accept list refuses.", counter,
           h.rejected);
  single(w, "sflowdump_receive_buffer_bytes", "The socket receive buffer the kernel granted.", gauge,
         h.receiveBufferBytes);
  // Written even when there are no targets, as 0.
  uint64_t forwarded = 0;
  for (const TargetFigures& t : h.targets) forwarded += t.sent;
  single(w, "sflowdump_forwarded_datagrams_total", "Datagrams sent to the forwarding targets, all together.", counter,
         forwarded);
}

void writeTargets(ExpositionWriter& w, const HealthFigures& h) {
  // Returning early avoids HELP and TYPE lines with no samples after them.
  if (h.targets.empty()) return;
  struct Figure {
    const char* name;
    const char* help;
    uint64_t TargetFigures::*value;
  };
  static constexpr Figure kFigures[] = {
      {"sflowdump_target_sent_total", "Datagrams sent to the forwarding target.", &TargetFigures::sent},
      {"sflowdump_target_dropped_total", "Datagrams dropped for the target's full queue.", &TargetFigures::dropped},
      {"sflowdump_target_errors_total", "Sends to the target that failed.", &TargetFigures::errors},
  };
  // Figures outside, targets inside: the format wants a family's samples together under its
  // header, so the loops cannot be swapped.
  for (const Figure& f : kFigures) {
    w.family(f.name, f.help, counter);
    for (const TargetFigures& t : h.targets) {
      w.beginSample(f.name);
      w.label("target", t.target);
      w.value(t.*f.value);
    }
  }
  // The family applies to targets that keep the source address; if none does, its header is not
  // written either.
  if (std::none_of(h.targets.begin(), h.targets.end(), [](const TargetFigures& t) { return t.keepsSource; })) return;
  w.family("sflowdump_target_unspoofed_total",
           "Datagrams sent to the target from this host's address instead of their agent's (-P).", counter);
  for (const TargetFigures& t : h.targets) {
    if (!t.keepsSource) continue;
    w.beginSample("sflowdump_target_unspoofed_total");
    w.label("target", t.target);
    w.value(t.unspoofed);
  }
}

void writeNetflow(ExpositionWriter& w, const HealthFigures& h) {
  if (!h.hasNetflow) return;
  const NetflowFigures& n = h.netflow;
  // Label values are text, so the version is converted once and shared by the three families.
  const std::string version = std::to_string(n.version);
  struct Figure {
    const char* name;
    const char* help;
    uint64_t value;
  };
  const Figure figures[] = {
      {"sflowdump_netflow_messages_total", "NetFlow or IPFIX messages sent to the collector.", n.messages},
      {"sflowdump_netflow_records_total", "Flow records in the messages sent.", n.records},
      {"sflowdump_netflow_send_errors_total", "Messages whose send to the collector failed.", n.sendErrors},
  };
  for (const Figure& f : figures) {
    w.family(f.name, f.help, counter);
    w.beginSample(f.name);
    w.label("collector", n.collector);
    w.label("version", version);
    w.value(f.value);
  }
}

void writeKafka(ExpositionWriter& w, const HealthFigures& h) {
  if (!h.hasKafka) return;
  const KafkaFigures& k = h.kafka;
  struct Figure {
    const char* name;
    const char* help;
    MetricType type;
    uint64_t value;
  };
  // Messages with a final outcome, delivered or failed. What was produced beyond them is still
  // queued or in flight: 10 produced, 6 delivered and 1 failed leave 3. Should the settled count
  // be ahead of the produced one, say 6 against 5, the gauge shows 0 instead of wrapping round to
  // a huge unsigned number.
  const uint64_t settled = k.delivered + k.failed;
  const Figure figures[] = {
      {"sflowdump_kafka_produced_total", "Messages taken by the Kafka client's queue.", counter, k.produced},
      {"sflowdump_kafka_delivered_total", "Messages the brokers acknowledged.", counter, k.delivered},
      {"sflowdump_kafka_dropped_total", "Messages dropped for the client's full queue.", counter, k.dropped},
      {"sflowdump_kafka_failed_total", "Messages not delivered.", counter, k.failed},
      {"sflowdump_kafka_queue_messages", "Messages queued or in flight.", gauge,
       k.produced > settled ? k.produced - settled : 0},
  };
  for (const Figure& f : figures) {
    w.family(f.name, f.help, f.type);
    w.beginSample(f.name);
    w.label("topic", k.topic);
    w.value(f.value);
  }
}

// One row per agent and sub-agent, summed over the workers.
std::vector<AgentFigures> mergeAgents(const std::vector<WorkerSnapshot>& workers) {
  std::vector<AgentFigures> all;
  // Rows are copied, since the merge below changes them and the snapshots are const.
  for (const WorkerSnapshot& s : workers) all.insert(all.end(), s.agents.begin(), s.agents.end());
  // Orders by agent address and then sub-agent, the two fields that identify a row; the counts
  // play no part.
  auto less = [](const AgentFigures& a, const AgentFigures& b) {
    if (!addressEqual(a.agent, b.agent)) return addressLess(a.agent, b.agent);
    return a.subAgent < b.subAgent;
  };
  std::sort(all.begin(), all.end(), less);
  std::vector<AgentFigures> merged;
  for (const AgentFigures& a : all) {
    // In sorted order, a row not greater than the last merged one has the same key, so its figures
    // are added there. Two workers with 10 and 5 datagrams of the same agent and sub-agent give
    // one row with 15.
    if (merged.empty() || less(merged.back(), a)) {
      merged.push_back(a);
      continue;
    }
    AgentFigures& m = merged.back();
    m.datagrams += a.datagrams;
    m.samples += a.samples;
    m.decodeErrors += a.decodeErrors;
    m.lostDatagrams += a.lostDatagrams;
    for (size_t k = 0; k < kSampleKinds; ++k) m.lostSamples[k] += a.lostSamples[k];
    m.duplicates += a.duplicates;
    m.resets += a.resets;
    // A point in time cannot be summed, so the latest one is kept.
    m.lastSeenMicros = std::max(m.lastSeenMicros, a.lastSeenMicros);
  }
  return merged;
}

void agentLabels(ExpositionWriter& w, const AgentFigures& a) {
  char text[48];
  w.label("agent", agentText(a.agent, text));
  // Room for the ten digits of 4294967295 and the terminator. snprintf returns the length without
  // the terminator, which is just what the view needs.
  char digits[12];
  w.label("sub_agent", std::string_view(digits, static_cast<size_t>(std::snprintf(digits, sizeof digits, "%u", a.subAgent))));
}

void writeAgents(ExpositionWriter& w, const std::vector<AgentFigures>& agents) {
  struct Figure {
    const char* name;
    const char* help;
    uint64_t AgentFigures::*value;
  };
  static constexpr Figure kFigures[] = {
      {"sflowdump_agent_datagrams_total", "Datagrams of the agent decoded.", &AgentFigures::datagrams},
      {"sflowdump_agent_samples_total", "Flow and counter samples of the agent decoded.", &AgentFigures::samples},
      {"sflowdump_agent_decode_errors_total", "Datagrams of the agent that could not be decoded to their end.",
       &AgentFigures::decodeErrors},
      {"sflowdump_agent_lost_datagrams_total", "Gaps in the agent's datagram sequence numbers.",
       &AgentFigures::lostDatagrams},
      {"sflowdump_agent_duplicate_datagrams_total", "Datagrams of the agent seen twice.", &AgentFigures::duplicates},
      {"sflowdump_agent_resets_total", "Restarts of the agent's datagram sequence.", &AgentFigures::resets},
  };
  for (const Figure& f : kFigures) {
    w.family(f.name, f.help, counter);
    for (const AgentFigures& a : agents) {
      w.beginSample(f.name);
      agentLabels(w, a);
      w.value(a.*f.value);
    }
  }
  // Indexed by the same number as lostSamples, so the names must stay in the order of the sample
  // kinds.
  static constexpr const char* kSampleKindNames[kSampleKinds] = {"flow", "counter", "discard"};
  w.family("sflowdump_agent_lost_samples_total",
           "Gaps in the sample sequence numbers of the agent's data sources, per sample type.", counter);
  for (const AgentFigures& a : agents) {
    for (size_t k = 0; k < kSampleKinds; ++k) {
      w.beginSample("sflowdump_agent_lost_samples_total");
      agentLabels(w, a);
      w.label("sample_type", kSampleKindNames[k]);
      w.value(a.lostSamples[k]);
    }
  }
  w.family("sflowdump_agent_last_seen_seconds", "When the agent's last datagram came, in seconds since 1970.", gauge);
  for (const AgentFigures& a : agents) {
    w.beginSample("sflowdump_agent_last_seen_seconds");
    agentLabels(w, a);
    // The integer division cuts the time to whole milliseconds first, so the result has at most
    // three decimals: 1700000000123456 becomes 1700000000.123.
    w.value(static_cast<double>(a.lastSeenMicros / 1000) / 1000.0);
  }
}

// The key is kind, agent, `first` and `second`. Two series for which neither is less than the
// other are the same series; the time last seen is left out on purpose of the key and compared
// separately in mergeSeries().
bool seriesKeyLess(const CounterSeries* a, const CounterSeries* b) {
  if (a->kind != b->kind) return a->kind < b->kind;
  if (!addressEqual(a->agent, b->agent)) return addressLess(a->agent, b->agent);
  if (a->first != b->first) return a->first < b->first;
  return a->second < b->second;
}

// Every series once, the latest where several workers hold one.
std::vector<const CounterSeries*> mergeSeries(const std::vector<WorkerSnapshot>& workers) {
  // Pointers into `workers` avoid copying the large series records, but tie the result to those
  // vectors: they must neither be changed nor destroyed while it is in use.
  std::vector<const CounterSeries*> all;
  for (const WorkerSnapshot& s : workers)
    for (const CounterSeries& c : s.series) all.push_back(&c);
  // Equal keys are ordered newest first, which the loop below relies on.
  std::sort(all.begin(), all.end(), [](const CounterSeries* a, const CounterSeries* b) {
    if (seriesKeyLess(a, b) || seriesKeyLess(b, a)) return seriesKeyLess(a, b);
    return a->lastSeenMicros > b->lastSeenMicros;
  });
  // Keeps the first entry of each run of equal keys, which is the newest. Copies from several
  // workers are not added up, because each holds the agent's own running values: 100 seen earlier
  // and 120 seen later give 120, not 220.
  std::vector<const CounterSeries*> merged;
  for (const CounterSeries* c : all)
    if (merged.empty() || seriesKeyLess(merged.back(), c)) merged.push_back(c);
  return merged;
}

void seriesLabels(ExpositionWriter& w, const CounterSeries& s) {
  char text[48];
  w.label("agent", agentText(s.agent, text));
  // Sized for the longer form, two ten-digit numbers with a colon and the terminator, 22
  // characters.
  char digits[24];
  if (s.kind == SeriesKind::interface) {
    w.label("ifindex", std::string_view(digits, static_cast<size_t>(std::snprintf(digits, sizeof digits, "%u", s.first))));
    // The length is passed explicitly, so the name needs no terminator; an empty name still gives
    // an ifname label.
    w.label("ifname", std::string_view(s.name, s.nameLength));
  } else {
    w.label("data_source", std::string_view(digits, static_cast<size_t>(std::snprintf(digits, sizeof digits, "%u:%u",
                                                                                      s.first, s.second))));
  }
}

void writeSeriesValue(ExpositionWriter& w, const CounterMetric& m, uint64_t v) {
  if (m.fractional) {
    // Sent in single precision.
    w.value(static_cast<float>(std::bit_cast<double>(v)));
  } else if (m.divisor != 1) {
    // Turns the unit sent into the metric's own: 1500 with a divisor of 1000 is written as 1.5.
    w.value(static_cast<double>(v) / m.divisor);
  } else {
    // Stays an integer, because a double could not hold each counter value above 2^53 exactly.
    w.value(v);
  }
}

// Goes metric by metric and, within each, series by series, so that a family's samples stay
// together. A metric's position in the table is also its bit in `present` and its index in
// `values`.
void writeSeries(ExpositionWriter& w, SeriesKind kind, const std::vector<const CounterSeries*>& series) {
  std::span<const CounterMetric> metrics = counterMetrics(kind);
  std::string_view family;
  for (size_t i = 0; i < metrics.size(); ++i) {
    const CounterMetric& m = metrics[i];
    // Since `present` has 32 bits, a kind's table must not hold more than 32 metrics; a larger
    // shift would be undefined.
    const uint32_t bit = uint32_t{1} << i;
    const bool anyValue = std::any_of(series.begin(), series.end(),
                                      [&](const CounterSeries* s) { return s->kind == kind && (s->present & bit); });
    // Skipping comes before the header is written and before `family` is updated. If a family's
    // first entry has no values, the next entry that has some still writes the header.
    if (!anyValue) continue;
    // Entries with the same name, such as the CPU modes, share one header. This works because they
    // are adjacent in the table; if they were split up, the header would be repeated.
    if (family != m.name) w.family(m.name, m.help, m.type);
    family = m.name;
    for (const CounterSeries* s : series) {
      if (s->kind != kind || !(s->present & bit)) continue;
      w.beginSample(m.name);
      seriesLabels(w, *s);
      // Tells apart the samples of one series within a shared family, which would otherwise carry
      // identical labels.
      if (m.labelName) w.label(m.labelName, m.labelValue);
      writeSeriesValue(w, m, s->values[i]);
    }
  }
}

}  // namespace

// Appends the page to `out` without clearing it first. `workers` must stay unchanged until the
// end, as the merged series point into it.
void renderMetrics(const HealthFigures& health, const std::vector<WorkerSnapshot>& workers, std::string& out) {
  ExpositionWriter w(out);
  // Merged before anything is written, since the process figures near the top of the page need the
  // decode error total.
  const std::vector<AgentFigures> agents = mergeAgents(workers);
  uint64_t decodeErrors = 0, untrackedSeries = 0;
  for (const AgentFigures& a : agents) decodeErrors += a.decodeErrors;
  // Refused series are counted per worker, not per agent, so they are added up from the snapshots
  // directly.
  for (const WorkerSnapshot& s : workers) untrackedSeries += s.untrackedSeries;
  writeProcess(w, health, decodeErrors, untrackedSeries);
  writeTargets(w, health);
  writeKafka(w, health);
  writeNetflow(w, health);
  writeAgents(w, agents);
  const std::vector<const CounterSeries*> series = mergeSeries(workers);
  // Both calls get the same list, and each picks out the series of its own kind.
  writeSeries(w, SeriesKind::interface, series);
  writeSeries(w, SeriesKind::host, series);
}
