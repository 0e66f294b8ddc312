// One receive worker: a thread drains its sockets in batches and hands
// each datagram of an accepted sender to its forwarder and, unless it only
// forwards, to its queue; a second thread decodes the queue into the
// worker's own outputs. Both drive the worker's pipeline (run/pipeline.h). The drain never waits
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

#include "core/clock.h"
#include "core/settings.h"
#include "datagram/agent_stats.h"
#include "input/accept_list.h"
#include "input/datagram_ring.h"
#include "input/forwarder.h"
#include "input/rejected_senders.h"
#include "input/udp_receiver.h"
#include "metrics/snapshot.h"
#include "output/export/netflow.h"
#include "run/pipeline.h"
#include "run/report_limiter.h"

class Worker {
 public:
  // The sockets are the worker's own (either may be -1); `wakeFd` ends its
  // receiving when readable; the output lock is shared by all workers.
  // `exporter` (may be null) and `forwarder` are the worker's own; the
  // accept list in force is read from `accepted`; lines go to `messages`
  // (a Kafka producer shared by the workers) when given. `clock` stamps
  // the datagrams and keeps the flush interval and the report limit.
  Worker(const Settings& settings, int ipv4Socket, int ipv6Socket, int wakeFd, std::mutex& outputLock,
         NetflowExporter* exporter, Forwarder& forwarder, ReportLimiter& limiter,
         const PublishedAcceptList& accepted, MessageTarget* messages = nullptr,
         const Clock& clock = systemClock());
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
  const RejectedSenders& rejected() const { return pipeline_.rejected(); }
  // Read only after join(), or by the decode thread itself.
  const AgentStats& stats() const { return pipeline_.stats(); }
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

  const Clock& clock_;
  ReportLimiter& limiter_;
  UdpReceiver receiver_;
  DatagramRing ring_;
  Pipeline pipeline_;
  SnapshotSlot metricsSlot_;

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
