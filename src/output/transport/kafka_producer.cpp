// The Kafka producer on librdkafka.
#include "output/transport/kafka_producer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "output/enrich/agent_key.h"
#include "output/transport/rdkafka_library.h"

namespace {

// How often the delivery thread takes the reports that the producing
// threads have not taken, and writes the reports on standard error.
constexpr int kPollMs = 10;
// How often a message that waits for room tries the full queue again.
constexpr int kRoomCheckMs = 1;
constexpr int kLogWarning = 4;  // syslog's level numbers
constexpr int64_t kReportIntervalMicros = 1000000;
// After a purge at exit, the time given to the client to hand back the
// purged messages' reports.
constexpr int kPurgeReportMs = 1000;
constexpr int kSettleCheckMs = 5;

// Kafka's rule for topic names: 1 to 249 of [A-Za-z0-9._-], not "." or "..".
bool isValidTopicName(const std::string& topic) {
  if (topic.empty() || topic.size() > 249 || topic == "." || topic == "..") return false;
  for (char c : topic) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Sets "name=value" on the client configuration; false with the reason.
bool setProperty(const RdKafkaLibrary& lib, rd_kafka_conf_t* conf, const std::string& property, std::string* error) {
  size_t equals = property.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "kafka: -X " + property + ": expected property=value";
    return false;
  }
  std::string name = property.substr(0, equals);
  char reason[512];
  if (lib.rd_kafka_conf_set(conf, name.c_str(), property.c_str() + equals + 1, reason, sizeof reason) !=
      RD_KAFKA_CONF_OK) {
    *error = "kafka: -X " + property + ": " + reason;
    return false;
  }
  return true;
}

// Failures of one kind, counted by any thread that takes reports and
// written on standard error by the delivery thread at most once a second,
// with their count and the client's last reason.
class FailureReport {
 public:
  FailureReport(const RdKafkaLibrary& lib, const char* what) : lib_(lib), what_(what) {}
  void add(rd_kafka_resp_err_t err) {
    last_.store(err, std::memory_order_relaxed);
    pending_.fetch_add(1, std::memory_order_relaxed);
  }
  // `last`: the run's end, when what is held is written whatever the time.
  void tick(int64_t nowMicros, bool last = false) {
    if (!last && nowMicros - lastWrite_ < kReportIntervalMicros) return;
    uint64_t pending = pending_.exchange(0, std::memory_order_relaxed);
    if (pending == 0) return;
    std::fprintf(stderr, "kafka: %llu %s: %s\n", static_cast<unsigned long long>(pending), what_,
                 lib_.rd_kafka_err2str(last_.load(std::memory_order_relaxed)));
    lastWrite_ = nowMicros;
  }

 private:
  const RdKafkaLibrary& lib_;
  const char* what_;
  std::atomic<uint64_t> pending_{0};
  std::atomic<rd_kafka_resp_err_t> last_{RD_KAFKA_RESP_ERR_NO_ERROR};
  int64_t lastWrite_ = 0;  // the delivery thread's
};

// Client-level errors (brokers unreachable, say) come in bursts: the
// first of each second is kept for the delivery thread to write, the rest
// counted into that line or the next one. Any thread that takes reports
// adds to it.
class ClientErrorReport {
 public:
  void add(const char* reason, int64_t nowMicros) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (nowMicros - lastTaken_ < kReportIntervalMicros) {
      ++held_;
      return;
    }
    std::snprintf(line_, sizeof line_, "%s", reason);
    lineHeld_ = held_;
    held_ = 0;
    hasLine_ = true;
    lastTaken_ = nowMicros;
  }
  // Writes the line kept, if any; the lock is not held while it writes.
  void write() {
    char line[sizeof line_];
    uint64_t held = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!hasLine_) return;
      std::memcpy(line, line_, sizeof line);
      held = lineHeld_;
      hasLine_ = false;
    }
    if (held > 0)
      std::fprintf(stderr, "kafka: %s (%llu more client errors held back)\n", line,
                   static_cast<unsigned long long>(held));
    else
      std::fprintf(stderr, "kafka: %s\n", line);
  }

 private:
  std::mutex mutex_;
  char line_[512] = {};
  bool hasLine_ = false;
  uint64_t lineHeld_ = 0;
  uint64_t held_ = 0;
  int64_t lastTaken_ = 0;
};

class RdKafkaProducer final : public KafkaProducer {
 public:
  RdKafkaProducer(std::unique_ptr<const RdKafkaLibrary> library, WhenQueueFull whenFull, const Clock& clock)
      : library_(std::move(library)), lib(*library_), whenFull_(std::move(whenFull)), clock_(clock) {}
  ~RdKafkaProducer() override {
    finish();
    if (topic_) lib.rd_kafka_topic_destroy(topic_);
    if (client_) lib.rd_kafka_destroy(client_);
  }

  bool open(const KafkaSettings& settings, std::string* error);

  void message(const Address& agent, std::string_view value) override {
    char key[kAgentKeyCapacity];
    size_t keyLength = agentKey(agent, key);
    rd_kafka_resp_err_t err = produce(value, key, keyLength);
    if (err == RD_KAFKA_RESP_ERR__QUEUE_FULL && whenFull_.waits) err = produceWhenRoom(value, key, keyLength);
    count(err);
    // The reports of delivered messages are taken here, on the thread
    // that produced them, so that their memory goes back to the thread
    // that allocates it: freed on another thread, each message would
    // contend for the allocator's lock. Never waits.
    lib.rd_kafka_poll(client_, 0);
  }

  void finish() override;

  Counts counts() const override {
    Counts c;
    c.produced = produced_.load(std::memory_order_relaxed);
    c.delivered = delivered_.load(std::memory_order_relaxed);
    c.dropped = dropped_.load(std::memory_order_relaxed);
    c.failed = failed_.load(std::memory_order_relaxed) + refused_.load(std::memory_order_relaxed);
    rd_kafka_resp_err_t last = lastError_.load(std::memory_order_relaxed);
    c.lastError = last == RD_KAFKA_RESP_ERR_NO_ERROR ? "none" : lib.rd_kafka_err2name(last);
    return c;
  }

 private:
  static void onDelivery(rd_kafka_t*, const rd_kafka_message_t* message, void* opaque) {
    static_cast<RdKafkaProducer*>(opaque)->delivered(message->err);
  }
  // The client's own log, warnings and worse; failed connections are left
  // to onError, which reports them once a second.
  static void onLog(const rd_kafka_t*, int level, const char* facility, const char* text) {
    if (level <= kLogWarning && std::strcmp(facility, "FAIL") != 0) std::fprintf(stderr, "kafka: %s\n", text);
  }
  static void onError(rd_kafka_t*, int err, const char* reason, void* opaque) {
    static_cast<RdKafkaProducer*>(opaque)->clientError(static_cast<rd_kafka_resp_err_t>(err), reason);
  }

  // One attempt to queue the message: no error, or the client's reason.
  rd_kafka_resp_err_t produce(std::string_view value, const char* key, size_t keyLength) {
    if (lib.rd_kafka_produce(topic_, RD_KAFKA_PARTITION_UA, RD_KAFKA_MSG_F_COPY, const_cast<char*>(value.data()),
                             value.size(), key, keyLength, nullptr) == 0)
      return RD_KAFKA_RESP_ERR_NO_ERROR;
    return lib.rd_kafka_last_error();
  }
  // Tries a message that a full queue refused again until there is room
  // or the run is being stopped; taking the delivery reports makes the
  // room. A message that an empty queue refuses (larger than its byte
  // limit) never fits.
  rd_kafka_resp_err_t produceWhenRoom(std::string_view value, const char* key, size_t keyLength) {
    rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR__QUEUE_FULL;
    while (err == RD_KAFKA_RESP_ERR__QUEUE_FULL && !stopRequested()) {
      const bool wasEmpty = lib.rd_kafka_outq_len(client_) == 0;
      if (!wasEmpty) lib.rd_kafka_poll(client_, kRoomCheckMs);
      err = produce(value, key, keyLength);
      if (wasEmpty) break;
    }
    return err;
  }
  bool stopRequested() const { return whenFull_.stopRequested && whenFull_.stopRequested(); }

  // The message taken, dropped by a full queue, or refused.
  void count(rd_kafka_resp_err_t err) {
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      produced_.fetch_add(1, std::memory_order_relaxed);
    } else if (err == RD_KAFKA_RESP_ERR__QUEUE_FULL) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      newlyDropped_.fetch_add(1, std::memory_order_relaxed);
    } else {
      refused_.fetch_add(1, std::memory_order_relaxed);
      lastError_.store(err, std::memory_order_relaxed);
    }
  }

  // Delivery reports and client errors come on any thread that polls: the
  // producing threads and the delivery thread.
  void delivered(rd_kafka_resp_err_t err) {
    if (err == RD_KAFKA_RESP_ERR_NO_ERROR) {
      delivered_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    failed_.fetch_add(1, std::memory_order_relaxed);
    lastError_.store(err, std::memory_order_relaxed);
    failures_.add(err);
  }
  void clientError(rd_kafka_resp_err_t err, const char* reason);
  void writeReports(int64_t nowMicros, bool last = false);
  void pollUntilStopped();
  void waitUntilSettled(int64_t deadlineMicros);

  std::unique_ptr<const RdKafkaLibrary> library_;
  const RdKafkaLibrary& lib;  // the client's functions
  rd_kafka_t* client_ = nullptr;
  rd_kafka_topic_t* topic_ = nullptr;
  const WhenQueueFull whenFull_;
  const Clock& clock_;
  std::thread poller_;
  std::atomic<bool> stopping_{false};
  bool finished_ = false;

  std::atomic<uint64_t> produced_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> newlyDropped_{0};
  std::atomic<rd_kafka_resp_err_t> lastError_{RD_KAFKA_RESP_ERR_NO_ERROR};

  FailureReport failures_{lib, "messages not delivered in the last second"};
  ClientErrorReport clientErrors_;
  int64_t lastDropReport_ = 0;  // the delivery thread's
};

bool RdKafkaProducer::open(const KafkaSettings& settings, std::string* error) {
  if (!isValidTopicName(settings.topic)) {
    *error = "kafka: topic \"" + settings.topic + "\": a topic name is 1 to 249 of the characters a-z A-Z 0-9 . _ -";
    return false;
  }
  rd_kafka_conf_t* conf = lib.rd_kafka_conf_new();
  bool configured = true;
  for (const char* property : kDefaultProperties) configured = configured && setProperty(lib, conf, property, error);
  configured = configured && setProperty(lib, conf, "bootstrap.servers=" + settings.brokers, error);
  for (const std::string& property : settings.properties)
    configured = configured && setProperty(lib, conf, property, error);
  if (!configured) {
    lib.rd_kafka_conf_destroy(conf);
    return false;
  }
  lib.rd_kafka_conf_set_opaque(conf, this);
  lib.rd_kafka_conf_set_dr_msg_cb(conf, onDelivery);
  lib.rd_kafka_conf_set_error_cb(conf, onError);
  lib.rd_kafka_conf_set_log_cb(conf, onLog);
  char reason[512];
  client_ = lib.rd_kafka_new(RD_KAFKA_PRODUCER, conf, reason, sizeof reason);
  if (!client_) {
    lib.rd_kafka_conf_destroy(conf);
    *error = std::string("kafka: cannot create the producer: ") + reason;
    return false;
  }
  topic_ = lib.rd_kafka_topic_new(client_, settings.topic.c_str(), nullptr);
  if (!topic_) {
    *error = "kafka: topic \"" + settings.topic + "\": " + lib.rd_kafka_err2str(lib.rd_kafka_last_error());
    return false;
  }
  poller_ = std::thread([this] { pollUntilStopped(); });
  return true;
}

void RdKafkaProducer::clientError(rd_kafka_resp_err_t err, const char* reason) {
  clientErrors_.add(reason, clock_.monotonicMicros());
  if (err == RD_KAFKA_RESP_ERR__FATAL) lastError_.store(err, std::memory_order_relaxed);
}

void RdKafkaProducer::writeReports(int64_t nowMicros, bool last) {
  clientErrors_.write();
  failures_.tick(nowMicros, last);
  if (!last && nowMicros - lastDropReport_ < kReportIntervalMicros) return;
  uint64_t dropped = newlyDropped_.exchange(0, std::memory_order_relaxed);
  if (dropped == 0) return;
  std::fprintf(stderr, "kafka: %llu messages dropped in the last second: the local queue is full\n",
               static_cast<unsigned long long>(dropped));
  lastDropReport_ = nowMicros;
}

void RdKafkaProducer::pollUntilStopped() {
  while (!stopping_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    lib.rd_kafka_poll(client_, 0);
    writeReports(clock_.monotonicMicros());
  }
}

// Waits, while the polling thread takes the reports, until nothing is
// queued or in flight, or until `deadlineMicros`.
void RdKafkaProducer::waitUntilSettled(int64_t deadlineMicros) {
  while (lib.rd_kafka_outq_len(client_) > 0 && clock_.monotonicMicros() < deadlineMicros)
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleCheckMs));
}

void RdKafkaProducer::finish() {
  if (finished_ || !client_) return;
  finished_ = true;
  waitUntilSettled(clock_.monotonicMicros() + int64_t{kFlushTimeoutMs} * 1000);
  stopping_.store(true, std::memory_order_release);
  if (poller_.joinable()) poller_.join();
  // What is left is purged, and its reports count it as failed.
  if (lib.rd_kafka_outq_len(client_) > 0) {
    lib.rd_kafka_purge(client_, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
    lib.rd_kafka_flush(client_, kPurgeReportMs);
  }
  // The reports taken since the delivery thread's last line (by the
  // producing thread, or by the flush above) are written now.
  writeReports(clock_.monotonicMicros(), true);
  // Reports the client never handed back count as failed too.
  uint64_t settled = delivered_.load() + failed_.load();
  uint64_t produced = produced_.load();
  if (produced > settled) failed_.fetch_add(produced - settled);
}

}  // namespace

bool KafkaProducer::builtIn() { return true; }

std::unique_ptr<KafkaProducer> KafkaProducer::create(const KafkaSettings& settings, std::string* error,
                                                     WhenQueueFull whenFull, const Clock& clock) {
  std::unique_ptr<const RdKafkaLibrary> library = RdKafkaLibrary::load(error);
  if (!library) return nullptr;
  auto producer = std::make_unique<RdKafkaProducer>(std::move(library), std::move(whenFull), clock);
  if (!producer->open(settings, error)) return nullptr;
  return producer;
}
