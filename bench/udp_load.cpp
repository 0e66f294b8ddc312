// UDP load sender and counter for the receive load test, loopback only:
//
//   udp_load send CORPUS.pcap PORT RATE SECONDS [COUNT_PORT...]
//
// Sends the datagrams of the corpus (classic Ethernet pcap, in turn) to
// 127.0.0.1:PORT at RATE datagrams per second for SECONDS seconds, paced
// in small batches against the clock. For each COUNT_PORT it listens on
// 127.0.0.1 with a large socket buffer and counts the datagrams that
// arrive there (the forwarded copies), until half a second after the last
// send without new arrivals. Prints one line of key=value figures.
//
//   udp_load count PORT MAX_SECONDS
//
// Counts the datagrams arriving on 127.0.0.1:PORT (the NetFlow export of
// a benchmark run) until one second passes without any after the first,
// or MAX_SECONDS pass; prints "received=N".
//
//   udp_load bare PORT MAX_SECONDS
//
// The reference receiver of the load test: the shape of the collector's
// receive loop (select with a 100 ms wait, one recvfrom per readable
// socket) on a socket with the default buffer, doing nothing with the
// datagrams. Ends like count; prints "received=N".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kEthernetIPv4UdpLength = 42;
constexpr size_t kMaxCorpusDatagrams = 20000;
constexpr unsigned kBatch = 16;
constexpr int kReceiveBuffer = 64 << 20;

struct Corpus {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<uint32_t> samples;
};

uint32_t sampleCountOf(const std::vector<uint8_t>& d) {
  if (d.size() < 28) return 0;
  size_t at = d[7] == 2 ? 36 : 24;  // version 5, IPv6 or IPv4 agent
  if (d.size() < at + 4) return 0;
  return static_cast<uint32_t>(d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]);
}

Corpus readCorpus(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  Corpus c;
  uint32_t header[6];
  if (std::fread(header, sizeof header, 1, f) != 1 || header[0] != 0xA1B2C3D4 || header[5] != 1) {
    std::fprintf(stderr, "%s: not a classic Ethernet pcap file\n", path);
    std::exit(1);
  }
  uint32_t record[4];
  while (c.datagrams.size() < kMaxCorpusDatagrams && std::fread(record, sizeof record, 1, f) == 1) {
    std::vector<uint8_t> frame(record[2]);
    if (std::fread(frame.data(), 1, frame.size(), f) != frame.size()) break;
    if (frame.size() <= kEthernetIPv4UdpLength) continue;
    c.datagrams.emplace_back(frame.begin() + kEthernetIPv4UdpLength, frame.end());
    c.samples.push_back(sampleCountOf(c.datagrams.back()));
  }
  std::fclose(f);
  if (c.datagrams.empty()) {
    std::fprintf(stderr, "%s: no datagrams\n", path);
    std::exit(1);
  }
  return c;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleepUntil(double when) {
  timespec t;
  t.tv_sec = static_cast<time_t>(when);
  t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

// Counts the datagrams arriving on one loopback port.
class Counter {
 public:
  Counter(uint16_t port, double quiet) : port_(port), quiet_(quiet) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_in a = loopback(port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::fprintf(stderr, "bind 127.0.0.1:%u: %s\n", port, std::strerror(errno));
      std::exit(1);
    }
    thread_ = std::thread([this] { run(); });
  }
  // Waits until no datagram came for `quiet` seconds after `sendingDone`.
  uint64_t finish() {
    thread_.join();
    close(fd_);
    return count_;
  }
  uint16_t port() const { return port_; }
  uint64_t count() const { return count_; }
  static std::atomic<bool> sendingDone;

 private:
  // Drains the socket every millisecond instead of sleeping on it, so that
  // no send to this port has to wake a reader: the sender's cost stays
  // what it would be towards a busy collector.
  void run() {
    static thread_local uint8_t buf[65536];
    double lastArrival = now();
    for (;;) {
      bool any = false;
      while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        ++count_;
        any = true;
      }
      if (any) {
        lastArrival = now();
      } else if (sendingDone && now() - lastArrival > quiet_) {
        return;
      }
      sleepUntil(now() + 0.001);
    }
  }
  uint16_t port_;
  double quiet_;
  int fd_;
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};
std::atomic<bool> Counter::sendingDone{false};

struct SendResult {
  uint64_t sent = 0;
  uint64_t samples = 0;
  uint64_t errors = 0;
  double seconds = 0;
};

SendResult sendAtRate(const Corpus& c, uint16_t port, double rate, double seconds) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int sendBuffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  sockaddr_in to = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const uint64_t total = static_cast<uint64_t>(rate * seconds);
  SendResult r;
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  size_t next = 0;
  const double start = now();
  while (r.sent < total) {
    double due = start + static_cast<double>(r.sent) / rate;
    if (due > now()) sleepUntil(due);
    unsigned n = static_cast<unsigned>(total - r.sent < kBatch ? total - r.sent : kBatch);
    std::memset(messages, 0, sizeof messages);
    for (unsigned i = 0; i < n; ++i) {
      const auto& d = c.datagrams[(next + i) % c.datagrams.size()];
      parts[i].iov_base = const_cast<uint8_t*>(d.data());
      parts[i].iov_len = d.size();
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int done = sendmmsg(fd, messages, n, 0);
    if (done <= 0) {
      ++r.errors;
      done = static_cast<int>(n);  // counted as attempted; the pace goes on
    } else {
      for (int i = 0; i < done; ++i) r.samples += c.samples[(next + static_cast<unsigned>(i)) % c.datagrams.size()];
    }
    next += static_cast<unsigned>(done);
    r.sent += static_cast<unsigned>(done);
  }
  r.seconds = now() - start;
  close(fd);
  return r;
}

int sendCommand(int argc, char** argv) {
  Corpus corpus = readCorpus(argv[0]);
  uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
  double rate = std::atof(argv[2]);
  double seconds = std::atof(argv[3]);
  if (rate <= 0 || rate > 2e6 || seconds <= 0 || seconds > 60) {
    std::fprintf(stderr, "rate must be in (0, 2000000] and seconds in (0, 60]\n");
    return 2;
  }
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = 4; i < argc; ++i)
    counters.push_back(std::make_unique<Counter>(static_cast<uint16_t>(std::atoi(argv[i])), 0.5));

  SendResult r = sendAtRate(corpus, port, rate, seconds);
  Counter::sendingDone = true;
  std::printf("rate=%.0f sent=%llu samples=%llu seconds=%.3f achieved=%.0f send_errors=%llu", rate,
              static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.samples), r.seconds,
              static_cast<double>(r.sent) / r.seconds, static_cast<unsigned long long>(r.errors));
  for (auto& c : counters) std::printf(" received_%u=%llu", c->port(), static_cast<unsigned long long>(c->finish()));
  std::printf("\n");
  return 0;
}

int countCommand(char** argv) {
  uint16_t port = static_cast<uint16_t>(std::atoi(argv[0]));
  double maxSeconds = std::atof(argv[1]);
  if (maxSeconds <= 0 || maxSeconds > 600) {
    std::fprintf(stderr, "MAX_SECONDS must be in (0, 600]\n");
    return 2;
  }
  Counter counter(port, 1.0);
  const double deadline = now() + maxSeconds;
  // Until the first datagram (or the deadline), then until a quiet second.
  while (now() < deadline && counter.count() == 0) sleepUntil(now() + 0.05);
  Counter::sendingDone = true;
  std::printf("received=%llu\n", static_cast<unsigned long long>(counter.finish()));
  return 0;
}

int bareCommand(char** argv) {
  uint16_t port = static_cast<uint16_t>(std::atoi(argv[0]));
  double maxSeconds = std::atof(argv[1]);
  if (maxSeconds <= 0 || maxSeconds > 600) {
    std::fprintf(stderr, "MAX_SECONDS must be in (0, 600]\n");
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "bind port %u: %s\n", port, std::strerror(errno));
    return 1;
  }
  static uint8_t buf[65536];
  uint64_t received = 0;
  const double deadline = now() + maxSeconds;
  double lastArrival = now();
  while (now() < deadline && (received == 0 || now() - lastArrival < 1.0)) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval wait{0, 100000};
    if (select(fd + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
    sockaddr_storage from;
    socklen_t fromLength = sizeof from;
    if (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) > 0) {
      ++received;
      lastArrival = now();
    }
  }
  std::printf("received=%llu\n", static_cast<unsigned long long>(received));
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: udp_load send CORPUS.pcap PORT RATE SECONDS [COUNT_PORT...]\n"
               "       udp_load count PORT MAX_SECONDS\n"
               "       udp_load bare PORT MAX_SECONDS\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string command = argv[1];
  if (command == "send" && argc >= 6) return sendCommand(argc - 2, argv + 2);
  if (command == "count" && argc == 4) return countCommand(argv + 2);
  if (command == "bare" && argc == 4) return bareCommand(argv + 2);
  usage();
}
