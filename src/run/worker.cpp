#include "run/worker.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>


namespace {

constexpr size_t kDecodeBatch = 64;
constexpr int64_t kFlushIntervalMicros = 100000;
constexpr std::string_view kEmptyDatagramReport = "recvfrom() failed, empty datagram\n";

}  // namespace

Worker::Worker(const Settings& settings, int ipv4Socket, int ipv6Socket, int wakeFd, std::mutex& outputLock,
               NetflowExporter* exporter, Forwarder& forwarder, ReportLimiter& limiter,
               const PublishedAcceptList& accepted, MessageTarget* messages, const Clock& clock)
    : clock_(clock),
      limiter_(limiter),
      receiver_(ipv4Socket, ipv6Socket, wakeFd, clock),
      ring_(settings.ringBytes),
      pipeline_(settings, exporter, forwarder, accepted,
                Pipeline::Policy{.limiter = &limiter, .keepsSeries = settings.metrics.enabled}, &outputLock,
                messages, clock) {}

Worker::~Worker() { join(); }

void Worker::start() {
  receiveThread_ = std::thread([this] { receive(); });
  decodeThread_ = std::thread([this] { decode(); });
}

void Worker::join() {
  if (receiveThread_.joinable()) receiveThread_.join();
  if (decodeThread_.joinable()) decodeThread_.join();
}

void Worker::receive() {
  auto handler = [this](const Datagram& datagram) {
    datagrams_.fetch_add(1, std::memory_order_relaxed);
    if (!pipeline_.admit(datagram)) return true;
    if (datagram.size == 0) {
      emptyDatagrams_.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (pipeline_.forwards()) pipeline_.forwarder().forward(datagram);
    if (pipeline_.decodes() && ring_.push(datagram)) {
      queued_.fetch_add(1, std::memory_order_release);
      queued_.notify_one();
    }
    return outputError_.load(std::memory_order_relaxed) == 0;
  };
  auto drained = [this] { return outputError_.load(std::memory_order_relaxed) == 0; };
  UdpReceiver::Stop stop = receiver_.run(handler, drained);
  waitFailed_.store(stop == UdpReceiver::Stop::waitFailed);
  receiving_.store(false, std::memory_order_release);
  queued_.fetch_add(1, std::memory_order_release);
  queued_.notify_one();
}

void Worker::decodeQueued(size_t count, const DatagramRing::Entry* entries) {
  for (size_t i = 0; i < count; ++i) pipeline_.decode(entries[i]);
}

void Worker::reportReceiveFailures(int64_t nowMicros) {
  const uint64_t empty = emptyDatagrams_.load(std::memory_order_relaxed);
  limiter_.reportRepeated(kEmptyDatagramReport, empty - emptyDatagramsReported_, nowMicros);
  emptyDatagramsReported_ = empty;
  const uint64_t failed = receiver_.receiveErrors();
  if (failed == receiveErrorsReported_) return;
  const std::string report = std::string("recvfrom() failed, ") + std::strerror(receiver_.lastReceiveError()) + "\n";
  limiter_.reportRepeated(report, failed - receiveErrorsReported_, nowMicros);
  receiveErrorsReported_ = failed;
}

void Worker::wakeDecoder() {
  queued_.fetch_add(1, std::memory_order_release);
  queued_.notify_one();
}

void Worker::requestStats() {
  statsRequested_.store(true, std::memory_order_release);
  wakeDecoder();
}

uint64_t Worker::requestMetrics() {
  uint64_t requested = metricsSlot_.request();
  wakeDecoder();
  return requested;
}

// The counter series an agent stopped sending go first, by the clock
// that stamps the datagrams' receipt.
void Worker::publishMetrics() {
  CounterSeriesTable* series = pipeline_.series();
  if (series) series->expire(clock_.wallMicros());
  metricsSlot_.publish([this, series](WorkerSnapshot& s) {
    takeAgentFigures(pipeline_.stats(), s.agents);
    if (series) {
      s.series = series->series();
      s.untrackedSeries = series->untracked();
    }
  });
}

void Worker::decode() {
  DatagramRing::Entry entries[kDecodeBatch];
  int64_t lastFlush = clock_.monotonicMicros();
  for (;;) {
    const uint32_t seen = queued_.load(std::memory_order_acquire);
    if (metricsSlot_.requested()) publishMetrics();
    if (statsRequested_.exchange(false, std::memory_order_acq_rel)) {
      std::string lines;
      pipeline_.stats().writeLines(lines);
      std::fwrite(lines.data(), 1, lines.size(), stderr);
    }
    size_t count = ring_.frontBatch(entries, kDecodeBatch);
    if (count > 0) {
      decodeQueued(count, entries);
      ring_.pop(count);
      // Under a steady flow the queue may never empty: hand the output on
      // every tenth of a second all the same.
      int64_t now = clock_.monotonicMicros();
      if (now - lastFlush >= kFlushIntervalMicros) {
        pipeline_.flush();
        lastFlush = now;
      }
    } else {
      pipeline_.flush();
      lastFlush = clock_.monotonicMicros();
      if (!receiving_.load(std::memory_order_acquire) && ring_.empty()) break;
      queued_.wait(seen, std::memory_order_acquire);
    }
    if (pipeline_.writeError() != 0 && outputError_.load() == 0) outputError_.store(pipeline_.writeError());
  }
  if (pipeline_.writeError() != 0 && outputError_.load() == 0) outputError_.store(pipeline_.writeError());
  publishMetrics();
  metricsSlot_.close();
}
