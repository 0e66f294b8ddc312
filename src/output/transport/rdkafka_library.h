// librdkafka, loaded when a producer is made rather than linked: a run
// that does not publish to Kafka does not map the client and the TLS,
// SASL and compression libraries it brings (about 2 MB of resident pages).
#pragma once

#include <librdkafka/rdkafka.h>

#include <memory>
#include <string>

// The client functions the producer calls, each under its own name.
#define SFLOWDUMP_RDKAFKA_FUNCTIONS(X) \
  X(rd_kafka_conf_new)                 \
  X(rd_kafka_conf_set)                 \
  X(rd_kafka_conf_destroy)             \
  X(rd_kafka_conf_set_opaque)          \
  X(rd_kafka_conf_set_dr_msg_cb)       \
  X(rd_kafka_conf_set_error_cb)        \
  X(rd_kafka_conf_set_log_cb)          \
  X(rd_kafka_new)                      \
  X(rd_kafka_destroy)                  \
  X(rd_kafka_topic_new)                \
  X(rd_kafka_topic_destroy)            \
  X(rd_kafka_produce)                  \
  X(rd_kafka_poll)                     \
  X(rd_kafka_outq_len)                 \
  X(rd_kafka_purge)                    \
  X(rd_kafka_flush)                    \
  X(rd_kafka_last_error)               \
  X(rd_kafka_err2str)                  \
  X(rd_kafka_err2name)

struct RdKafkaLibrary {
#define SFLOWDUMP_RDKAFKA_POINTER(name) decltype(&::name) name = nullptr;
  SFLOWDUMP_RDKAFKA_FUNCTIONS(SFLOWDUMP_RDKAFKA_POINTER)
#undef SFLOWDUMP_RDKAFKA_POINTER

  // The library with every function found, or null with the loader's
  // reason in *error. The library stays loaded for the process.
  static std::unique_ptr<const RdKafkaLibrary> load(std::string* error);
};
