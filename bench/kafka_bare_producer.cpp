// The same messages as `sflowdump -b -k`, published by librdkafka alone:
// the records of a length-delimited file (sflowdump -b's output), each one
// message keyed by its sampler address as sflowdump keys it, with
// sflowdump's producer defaults. A full local queue is waited out, not
// dropped, so that every message is sent; the run ends when every message
// is acknowledged (or after 60 s).
//
//   kafka_bare_producer BOOTSTRAP TOPIC RECORDS.bin
//
// Prints "messages=N delivered=N seconds=S" (from the first produce call
// to the last acknowledgement).
#include <arpa/inet.h>
#include <librdkafka/rdkafka.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::atomic<unsigned long long> delivered{0};

void onDelivery(rd_kafka_t*, const rd_kafka_message_t* m, void*) {
  if (m->err == RD_KAFKA_RESP_ERR_NO_ERROR) delivered.fetch_add(1, std::memory_order_relaxed);
}

bool readVarint(const std::string& s, size_t& at, size_t end, unsigned long long& v) {
  v = 0;
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    unsigned char b = static_cast<unsigned char>(s[at++]);
    v |= static_cast<unsigned long long>(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

// Field 11, sampler_address, of the message at [at, end), as text.
std::string samplerKey(const std::string& s, size_t at, size_t end) {
  while (at < end) {
    unsigned long long key = 0, v = 0;
    if (!readVarint(s, at, end, key)) break;
    if ((key & 7) == 0) {
      if (!readVarint(s, at, end, v)) break;
      continue;
    }
    if ((key & 7) != 2 || !readVarint(s, at, end, v) || v > end - at) break;
    if (key >> 3 == 11 && (v == 4 || v == 16)) {
      char text[INET6_ADDRSTRLEN];
      inet_ntop(v == 4 ? AF_INET : AF_INET6, s.data() + at, text, sizeof text);
      return text;
    }
    at += v;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BOOTSTRAP TOPIC RECORDS.bin\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary | std::ios::ate);
  std::string data(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  struct Record {
    size_t start, size;
    std::string key;
  };
  std::vector<Record> records;
  for (size_t at = 0; at < data.size();) {
    size_t start = at;
    unsigned long long size = 0;
    if (!readVarint(data, at, data.size(), size) || size > data.size() - at) break;
    records.push_back({start, at + size - start, samplerKey(data, at, at + size)});
    at += size;
  }

  char error[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  const char* properties[][2] = {{"bootstrap.servers", argv[1]}, {"linger.ms", "50"},
                                 {"compression.type", "lz4"}, {"enable.idempotence", "true"}};
  for (auto& p : properties) {
    if (rd_kafka_conf_set(conf, p[0], p[1], error, sizeof error) != RD_KAFKA_CONF_OK) {
      std::fprintf(stderr, "%s: %s\n", p[0], error);
      return 1;
    }
  }
  rd_kafka_conf_set_dr_msg_cb(conf, onDelivery);
  rd_kafka_t* producer = rd_kafka_new(RD_KAFKA_PRODUCER, conf, error, sizeof error);
  if (!producer) {
    std::fprintf(stderr, "%s\n", error);
    return 1;
  }
  rd_kafka_topic_t* topic = rd_kafka_topic_new(producer, argv[2], nullptr);

  const auto start = std::chrono::steady_clock::now();
  for (const Record& r : records) {
    while (rd_kafka_produce(topic, RD_KAFKA_PARTITION_UA, RD_KAFKA_MSG_F_COPY, data.data() + r.start, r.size,
                            r.key.data(), r.key.size(), nullptr) != 0) {
      if (rd_kafka_last_error() != RD_KAFKA_RESP_ERR__QUEUE_FULL) {
        std::fprintf(stderr, "produce: %s\n", rd_kafka_err2str(rd_kafka_last_error()));
        return 1;
      }
      rd_kafka_poll(producer, 1);
    }
    rd_kafka_poll(producer, 0);
  }
  const auto deadline = start + std::chrono::seconds(60);
  while (delivered.load() < records.size() && std::chrono::steady_clock::now() < deadline) rd_kafka_poll(producer, 10);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("messages=%zu delivered=%llu seconds=%.4f\n", records.size(), delivered.load(), seconds);
  rd_kafka_topic_destroy(topic);
  rd_kafka_destroy(producer);
  return delivered.load() == records.size() ? 0 : 1;
}
