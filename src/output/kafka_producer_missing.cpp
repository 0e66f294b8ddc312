// The Kafka producer of a build without librdkafka: -k is refused.
#include "output/kafka_producer.h"

std::unique_ptr<KafkaProducer> KafkaProducer::create(const KafkaSettings&, std::string* error) {
  *error = "kafka: this sflowdump was built without Kafka support (librdkafka)";
  return nullptr;
}
