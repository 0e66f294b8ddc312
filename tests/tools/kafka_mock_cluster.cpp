// A Kafka cluster for the tests: librdkafka's mock brokers in this
// process, on loopback.
//
//   kafka_mock_cluster BROKERS TOPIC PARTITIONS
//
// Creates the topic, prints the bootstrap address on a line of its own,
// then reads commands from standard input, answering each with "ok" (or
// "error ..."):
//   down N   broker N (1 to BROKERS) drops its connections and takes no more
//   up N     broker N takes connections again
// It ends at the end of its input (the test that started it has closed
// the pipe or died), and after kLifetimeSeconds whatever happens.
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr unsigned kLifetimeSeconds = 300;

// Applies one command line; the answer line.
std::string apply(rd_kafka_mock_cluster_t* cluster, int brokers, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  int broker = 0;
  if (!(words >> verb >> broker) || broker < 1 || broker > brokers) return "error: expected down N or up N";
  rd_kafka_resp_err_t err = RD_KAFKA_RESP_ERR_NO_ERROR;
  if (verb == "down") err = rd_kafka_mock_broker_set_down(cluster, broker);
  else if (verb == "up") err = rd_kafka_mock_broker_set_up(cluster, broker);
  else return "error: unknown command " + verb;
  return err ? std::string("error: ") + rd_kafka_err2str(err) : "ok";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BROKERS TOPIC PARTITIONS\n", argv[0]);
    return 2;
  }
  alarm(kLifetimeSeconds);  // SIGALRM's default action ends the process
  const int brokers = std::atoi(argv[1]);
  const int partitions = std::atoi(argv[3]);
  char reason[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // The handle only hosts the cluster; its own logs are of no interest.
  rd_kafka_conf_set(conf, "log_level", "0", reason, sizeof reason);
  rd_kafka_t* handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf, reason, sizeof reason);
  if (!handle) {
    std::fprintf(stderr, "rd_kafka_new: %s\n", reason);
    return 1;
  }
  rd_kafka_mock_cluster_t* cluster = rd_kafka_mock_cluster_new(handle, brokers);
  if (!cluster) {
    std::fprintf(stderr, "cannot start the mock cluster\n");
    return 1;
  }
  int replicas = brokers < 3 ? brokers : 3;
  if (rd_kafka_resp_err_t err = rd_kafka_mock_topic_create(cluster, argv[2], partitions, replicas)) {
    std::fprintf(stderr, "cannot create topic %s: %s\n", argv[2], rd_kafka_err2str(err));
    return 1;
  }
  std::cout << rd_kafka_mock_cluster_bootstraps(cluster) << std::endl;
  for (std::string line; std::getline(std::cin, line);) std::cout << apply(cluster, brokers, line) << std::endl;
  rd_kafka_mock_cluster_destroy(cluster);
  rd_kafka_destroy(handle);
  return 0;
}
