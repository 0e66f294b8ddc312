// Publishes each output line as one Kafka message, keyed by the agent's
// address, so that one agent's lines stay on one partition, in order. One
// producer serves all workers: producing is thread-safe. For live input it
// never waits: a full local queue drops the message and counts it. For a
// capture file it waits for room instead, so that nothing is lost while
// the brokers are away. The producing threads take the delivery reports
// waiting after each message, a thread of its own takes the rest; that
// thread reports the failures on standard error at most once a second.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/settings.h"
#include "output/transport/message_target.h"

// What the producer does with a message when the client's local queue is
// full.
struct KafkaWhenQueueFull {
  // Drop and count the message (the default: live input never waits on
  // output), or wait until the delivery of queued messages makes room.
  bool waits = false;
  // While it waits: true once the run is being stopped; the message is
  // then dropped and counted.
  std::function<bool()> stopRequested;
};

class KafkaProducer : public MessageTarget {
 public:
  // The client's defaults for a high-rate producer, before the -X properties.
  static constexpr const char* kDefaultProperties[] = {"linger.ms=50", "compression.type=lz4",
                                                       "enable.idempotence=true"};
  // How long finish() waits for the messages still queued or in flight.
  static constexpr int kFlushTimeoutMs = 10000;

  struct Counts {
    uint64_t produced = 0;   // taken by the client's queue
    uint64_t delivered = 0;  // acknowledged by the brokers
    uint64_t dropped = 0;    // refused by a full local queue
    uint64_t failed = 0;     // not delivered: refused, timed out, purged at exit
    std::string lastError;   // the client's name of the last failure, or "none"
  };

  using WhenQueueFull = KafkaWhenQueueFull;

  // A producer for the settings, or null with the reason in *error (a
  // property or a topic refused, or a build without Kafka). `clock` keeps
  // the report intervals and the deadline of finish().
  static std::unique_ptr<KafkaProducer> create(const KafkaSettings& settings, std::string* error,
                                               WhenQueueFull whenFull = {}, const Clock& clock = systemClock());
  // Whether this build can publish to Kafka (built with librdkafka).
  static bool builtIn();
  ~KafkaProducer() override = default;

  // Waits up to kFlushTimeoutMs for what is queued and in flight, then
  // counts what is left as failed and stops the delivery thread.
  virtual void finish() = 0;
  virtual Counts counts() const = 0;
};
