// The Kafka producer of a build without librdkafka: -k is refused.
#include "output/transport/kafka_producer.h"

bool KafkaProducer::builtIn() { return false; }

std::unique_ptr<KafkaProducer> KafkaProducer::create(const KafkaSettings&, std::string* error, WhenQueueFull,
                                                     const Clock&) {
  *error = "kafka: this sflowdump was built without Kafka support (librdkafka)";
  return nullptr;
}
