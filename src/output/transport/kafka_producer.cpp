// The Kafka producer on librdkafka.
#include "output/transport/kafka_producer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "output/enrich/agent_key.h"
#include "output/transport/rdkafka_library.h"

namespace {

constexpr int kPollMs = 100;
// How often a message that waits for room tries the full queue again.
constexpr int kRoomCheckMs = 1;
constexpr int kLogWarning = 4;  // syslog's level numbers
constexpr int64_t kReportIntervalMicros = 1000000;
// After a purge at exit, the time given to the client to hand back the
// purged messages' reports.
constexpr int kPurgeReportMs = 1000;
constexpr int kSettleCheckMs = 5;

int64_t steadyMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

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

// Failures of one kind, written on standard error at most once a second
// with their count and the client's last reason.
class FailureReport {
 public:
  FailureReport(const RdKafkaLibrary& lib, const char* what) : lib_(lib), what_(what) {}
  void add(rd_kafka_resp_err_t err) {
    ++pending_;
    last_ = err;
  }
  void tick(int64_t nowMicros) {
    if (pending_ == 0 || nowMicros - lastWrite_ < kReportIntervalMicros) return;
    std::fprintf(stderr, "kafka: %llu %s: %s\n", static_cast<unsigned long long>(pending_), what_,
                 lib_.rd_kafka_err2str(last_));
    pending_ = 0;
    lastWrite_ = nowMicros;
  }

 private:
  const RdKafkaLibrary& lib_;
  const char* what_;
  uint64_t pending_ = 0;
  rd_kafka_resp_err_t last_ = RD_KAFKA_RESP_ERR_NO_ERROR;
  int64_t lastWrite_ = 0;
};

class RdKafkaProducer final : public KafkaProducer {
 public:
  RdKafkaProducer(std::unique_ptr<const RdKafkaLibrary> library, WhenQueueFull whenFull)
      : library_(std::move(library)), lib(*library_), whenFull_(std::move(whenFull)) {}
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
  // or the run is being stopped; the delivery thread's polling makes the
  // room. A message that an empty queue refuses (larger than its byte
  // limit) never fits.
  rd_kafka_resp_err_t produceWhenRoom(std::string_view value, const char* key, size_t keyLength) {
    rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR__QUEUE_FULL;
    while (err == RD_KAFKA_RESP_ERR__QUEUE_FULL && !stopRequested()) {
      const bool wasEmpty = lib.rd_kafka_outq_len(client_) == 0;
      if (!wasEmpty) std::this_thread::sleep_for(std::chrono::milliseconds(kRoomCheckMs));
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

  // Delivery reports and client errors come on the thread that polls.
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
  void writeReports(int64_t nowMicros);
  void pollUntilStopped();
  void waitUntilSettled(int64_t deadlineMicros);

  std::unique_ptr<const RdKafkaLibrary> library_;
  const RdKafkaLibrary& lib;  // the client's functions
  rd_kafka_t* client_ = nullptr;
  rd_kafka_topic_t* topic_ = nullptr;
  const WhenQueueFull whenFull_;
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

  // Used by the polling thread only.
  FailureReport failures_{lib, "messages not delivered in the last second"};
  int64_t lastDropReport_ = 0;
  int64_t lastErrorReport_ = 0;
  uint64_t errorsHeld_ = 0;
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

// Client-level errors (brokers unreachable, say) come in bursts: the
// first of each second is written, the rest counted into the next line.
void RdKafkaProducer::clientError(rd_kafka_resp_err_t err, const char* reason) {
  int64_t now = steadyMicros();
  if (now - lastErrorReport_ < kReportIntervalMicros) {
    ++errorsHeld_;
    return;
  }
  if (errorsHeld_ > 0)
    std::fprintf(stderr, "kafka: %s (%llu more client errors held back)\n", reason,
                 static_cast<unsigned long long>(errorsHeld_));
  else
    std::fprintf(stderr, "kafka: %s\n", reason);
  errorsHeld_ = 0;
  lastErrorReport_ = now;
  if (err == RD_KAFKA_RESP_ERR__FATAL) lastError_.store(err, std::memory_order_relaxed);
}

void RdKafkaProducer::writeReports(int64_t nowMicros) {
  failures_.tick(nowMicros);
  if (nowMicros - lastDropReport_ < kReportIntervalMicros) return;
  uint64_t dropped = newlyDropped_.exchange(0, std::memory_order_relaxed);
  if (dropped == 0) return;
  std::fprintf(stderr, "kafka: %llu messages dropped in the last second: the local queue is full\n",
               static_cast<unsigned long long>(dropped));
  lastDropReport_ = nowMicros;
}

void RdKafkaProducer::pollUntilStopped() {
  while (!stopping_.load(std::memory_order_acquire)) {
    lib.rd_kafka_poll(client_, kPollMs);
    writeReports(steadyMicros());
  }
}

// Waits, while the polling thread takes the reports, until nothing is
// queued or in flight, or until `deadlineMicros`.
void RdKafkaProducer::waitUntilSettled(int64_t deadlineMicros) {
  while (lib.rd_kafka_outq_len(client_) > 0 && steadyMicros() < deadlineMicros)
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleCheckMs));
}

void RdKafkaProducer::finish() {
  if (finished_ || !client_) return;
  finished_ = true;
  waitUntilSettled(steadyMicros() + int64_t{kFlushTimeoutMs} * 1000);
  stopping_.store(true, std::memory_order_release);
  if (poller_.joinable()) poller_.join();
  // What is left is purged, and its reports count it as failed.
  if (lib.rd_kafka_outq_len(client_) > 0) {
    lib.rd_kafka_purge(client_, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
    lib.rd_kafka_flush(client_, kPurgeReportMs);
  }
  // Reports the client never handed back count as failed too.
  uint64_t settled = delivered_.load() + failed_.load();
  uint64_t produced = produced_.load();
  if (produced > settled) failed_.fetch_add(produced - settled);
}

}  // namespace

bool KafkaProducer::builtIn() { return true; }

std::unique_ptr<KafkaProducer> KafkaProducer::create(const KafkaSettings& settings, std::string* error,
                                                     WhenQueueFull whenFull) {
  std::unique_ptr<const RdKafkaLibrary> library = RdKafkaLibrary::load(error);
  if (!library) return nullptr;
  auto producer = std::make_unique<RdKafkaProducer>(std::move(library), std::move(whenFull));
  if (!producer->open(settings, error)) return nullptr;
  return producer;
}
