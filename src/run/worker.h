// One receive worker: a thread drains its sockets in batches and hands
// each datagram of an accepted sender to its forwarder and, unless it only
// forwards, to its queue; a second thread decodes the queue into the
// worker's own outputs. The drain never waits
// for output: a full queue drops the datagram and counts it, and its
// failures (empty datagrams, failed receives) are only counted, for the
// main loop to report. Output goes out whenever the queue is empty, and at
// least every 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/settings.h"
#include "datagram/agent_stats.h"
#include "decode/decoder.h"
#include "input/datagram_ring.h"
#include "input/accept_list.h"
#include "input/forwarder.h"
#include "input/rejected_senders.h"
#include "input/udp_receiver.h"
#include "metrics/counter_series.h"
#include "metrics/snapshot.h"
#include "output/export/netflow.h"
#include "output/transport/output_buffer.h"
#include "output/outputs.h"
#include "run/report_limiter.h"

class Worker {
 public:
  // The sockets are the worker's own (either may be -1); `wakeFd` ends its
  // receiving when readable; the output lock is shared by all workers.
  // `exporter` (may be null) and `forwarder` are the worker's own; the
  // accept list in force is read from `accepted`; lines go to `messages`
  // (a Kafka producer shared by the workers) when given.
  Worker(const Settings& settings, int ipv4Socket, int ipv6Socket, int wakeFd, std::mutex& outputLock,
         NetflowExporter* exporter, Forwarder& forwarder, ReportLimiter& limiter,
         const PublishedAcceptList& accepted, MessageTarget* messages = nullptr);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void start();
  // Waits until receiving has ended (the wake descriptor, or a failure)
  // and the queue is decoded.
  void join();

  // Why receiving ended.
  bool waitFailed() const { return waitFailed_.load(); }
  // errno of a failed write to standard output, or 0.
  int outputError() const { return outputError_.load(); }

  uint64_t datagrams() const { return datagrams_.load(std::memory_order_relaxed); }
  // Zero-length datagrams of accepted senders: among datagrams(), and
  // undecodable.
  uint64_t emptyDatagrams() const { return emptyDatagrams_.load(std::memory_order_relaxed); }
  uint64_t kernelDrops() const { return receiver_.kernelDrops(); }
  uint64_t ringDrops() const { return ring_.drops(); }
  // Readable while the worker runs.
  const RejectedSenders& rejected() const { return *rejected_; }
  // Read only after join(), or by the decode thread itself.
  const AgentStats& stats() const { return *stats_; }
  // Has the decode thread write the agents' lines to standard error.
  void requestStats();
  // With -M: asks the decode thread for a snapshot of its agents and
  // counter series, and returns what to read it with.
  uint64_t requestMetrics();
  void readMetrics(uint64_t requested, std::chrono::milliseconds timeout, WorkerSnapshot& into) {
    metricsSlot_.read(requested, timeout, into);
  }
  // Hands the empty datagrams and failed receives counted since the last
  // call to the report limiter. Called by one thread only, never the
  // worker's own.
  void reportReceiveFailures(int64_t nowMicros);

 private:
  void receive();
  void decode();
  void decodeQueued(size_t count, const DatagramRing::Entry* entries);
  void publishMetrics();
  void wakeDecoder();

  Forwarder& forwarder_;
  ReportLimiter& limiter_;
  PublishedAcceptList::Reader accepted_;  // the receive thread's
  std::unique_ptr<RejectedSenders> rejected_;
  const bool decodes_;  // false when forwarding alone
  UdpReceiver receiver_;
  DatagramRing ring_;
  OutputBuffer out_;
  Outputs outputs_;
  // With -M: the agents' counter series, filled from the counter samples'
  // fields in front of the run's own field-level output.
  std::unique_ptr<CounterSeriesTable> series_;
  std::unique_ptr<CounterSeriesFields> seriesFields_;
  SnapshotSlot metricsSlot_;
  Decoder decoder_;
  std::unique_ptr<AgentStats> stats_;

  std::atomic<uint32_t> queued_{0};  // counts pushes, for the decoder to wait on
  std::atomic<bool> receiving_{true};
  std::atomic<bool> statsRequested_{false};
  std::atomic<bool> waitFailed_{false};
  std::atomic<int> outputError_{0};
  std::atomic<uint64_t> datagrams_{0};
  std::atomic<uint64_t> emptyDatagrams_{0};
  uint64_t emptyDatagramsReported_ = 0;    // by reportReceiveFailures
  uint64_t receiveErrorsReported_ = 0;     // by reportReceiveFailures
  std::thread receiveThread_;
  std::thread decodeThread_;
};
