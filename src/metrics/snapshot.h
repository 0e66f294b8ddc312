// What the endpoint shows: the process figures, read when a scrape comes,
// and each worker's snapshot of its agents and counter series, which the
// worker's decode thread copies out when a scrape asks for it, between
// two batches of datagrams. The snapshot's lock is taken only then and by
// the scrape, never for a datagram.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "datagram/agent_stats.h"
#include "metrics/counter_series.h"

struct AgentFigures {
  Address agent;
  uint32_t subAgent;
  uint64_t datagrams;
  uint64_t samples;
  uint64_t decodeErrors;
  uint64_t lostDatagrams;
  // Per sample kind (flow, counter, discard), each numbered on its own.
  std::array<uint64_t, kSampleKinds> lostSamples;
  uint64_t duplicates;
  uint64_t resets;
  int64_t lastSeenMicros;
};

struct WorkerSnapshot {
  std::vector<AgentFigures> agents;
  std::vector<CounterSeries> series;
  uint64_t untrackedSeries = 0;
};

// The agents' figures of a decoder's statistics, into `into` (its room
// kept from the last time).
void takeAgentFigures(const AgentStats& stats, std::vector<AgentFigures>& into);

// One worker's snapshot and the scrape's request for a new one.
class SnapshotSlot {
 public:
  // The scrape: asks for a snapshot; returns what to pass to read().
  uint64_t request();
  // Waits until the worker has published after the request, at most for
  // `timeout` (a worker busy writing output may not come to it), then
  // copies the latest snapshot.
  void read(uint64_t requested, std::chrono::milliseconds timeout, WorkerSnapshot& into);

  // The decode thread: whether a scrape waits for a snapshot.
  bool requested() const { return requested_.load(std::memory_order_acquire); }
  // The decode thread has ended: a read takes the last snapshot at once.
  void close();
  // Fills the snapshot with `fill(WorkerSnapshot&)` and wakes the scrape.
  template <typename Fill>
  void publish(Fill fill) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requested_.store(false, std::memory_order_release);
      fill(snapshot_);
      ++generation_;
    }
    published_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable published_;
  std::atomic<bool> requested_{false};
  uint64_t generation_ = 0;
  bool closed_ = false;
  WorkerSnapshot snapshot_;
};

// The process's own figures, as the statistics lines show them.
struct TargetFigures {
  std::string target;
  uint64_t sent = 0;
  uint64_t dropped = 0;
  uint64_t errors = 0;
  bool keepsSource = false;  // -P
  uint64_t unspoofed = 0;    // -P: sent from this host's address instead
};
struct KafkaFigures {
  std::string topic;
  uint64_t produced = 0;
  uint64_t delivered = 0;
  uint64_t dropped = 0;
  uint64_t failed = 0;
};
struct NetflowFigures {
  std::string collector;  // "host/port"
  uint32_t version = 0;
  uint64_t messages = 0;
  uint64_t records = 0;
  uint64_t sendErrors = 0;
};
struct HealthFigures {
  uint32_t workers = 0;
  uint64_t datagrams = 0;
  uint64_t kernelDrops = 0;
  uint64_t ringDrops = 0;
  uint64_t undecodable = 0;  // empty datagrams included
  uint64_t emptyDatagrams = 0;
  uint64_t untrackedDatagrams = 0;
  bool acceptListGiven = false;
  uint64_t rejected = 0;
  uint64_t receiveBufferBytes = 0;
  std::vector<TargetFigures> targets;
  bool hasKafka = false;
  KafkaFigures kafka;
  bool hasNetflow = false;
  NetflowFigures netflow;
};

// The page: the process's figures, the agents' (summed over the workers
// that saw an agent) and the counter series (the latest of a series seen
// by several workers), in the text exposition format.
void renderMetrics(const HealthFigures& health, const std::vector<WorkerSnapshot>& workers, std::string& out);
