// UDP load sender and counter for the receive load test, loopback only:
//
//   udp_load send [-t THREADS] [-s SOCKETS] CORPUS.pcap PORT RATE SECONDS [COUNT_PORT...]
//
// Sends the datagrams of the corpus (classic Ethernet pcap, in turn) to
// 127.0.0.1:PORT at RATE datagrams per second in all for SECONDS seconds.
// THREADS sending threads (default 4) each send RATE / THREADS per second
// in sendmmsg batches, paced against the clock; each has SOCKETS source
// sockets of its own (default 16), each from a loopback address of its
// own (127.0.0.2 on, one per socket of every thread), taken in turn batch
// by batch, so that the receiving side, which steers each sender's
// address to one of its SO_REUSEPORT sockets, spreads the load over them. A thread that falls behind sends without
// pausing until it catches up, and every thread stops at SECONDS (plus a
// twentieth of a second) whether or not its share is sent: "achieved" is
// the rate that was reached. For each COUNT_PORT it listens on 127.0.0.1
// with a 64 MiB socket buffer and counts the datagrams that arrive there
// (the forwarded copies), until half a second after the last send without
// new arrivals. Prints one line of key=value figures.
//
//   udp_load count PORT MAX_SECONDS
//
// Counts the datagrams arriving on 127.0.0.1:PORT (the NetFlow export of
// a benchmark run) until one second passes without any after the first,
// or MAX_SECONDS pass; prints "received=N".
//
//   udp_load bare PORT MAX_SECONDS
//
// The reference receiver of the load test, in the shape of the
// collector's receive loop: poll with a 100 ms wait, then recvmmsg
// batches of 64 until the socket is empty, on a socket with a 32 MiB
// buffer (SO_RCVBUFFORCE, else SO_RCVBUF), doing nothing with the
// datagrams. Ends on SIGTERM or SIGINT (after emptying the socket), one
// second without datagrams after the first, or MAX_SECONDS; prints
// "received=N kernel_drops=N" (drops as SO_RXQ_OVFL reports them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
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
constexpr unsigned kBatch = 64;
constexpr int kCounterBuffer = 64 << 20;
constexpr int kBareBuffer = 32 << 20;
constexpr unsigned kMaxThreads = 64;
constexpr unsigned kMaxSockets = 256;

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

// A receive buffer of `bytes`, forced past rmem_max where the process may.
void setReceiveBuffer(int fd, int bytes) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// The socket's drop count carried by a received datagram (SO_RXQ_OVFL),
// or `last` when it carries none.
uint32_t dropsOf(msghdr& h, uint32_t last) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) std::memcpy(&last, CMSG_DATA(c), 4);
  return last;
}

// recvmmsg buffers for one receiving thread: `size` bytes per datagram
// (longer ones are cut, and still counted), sender address and control
// messages for each.
struct ReceiveBatch {
  explicit ReceiveBatch(size_t size) : size_(size), bytes_(new uint8_t[kBatch * size]) {}
  // Receives one batch without waiting; the count, or -1 with errno.
  int receive(int fd) {
    for (unsigned i = 0; i < kBatch; ++i) {
      iov[i] = {bytes_.get() + i * size_, size_};
      messages[i] = {};
      msghdr& h = messages[i].msg_hdr;
      h.msg_name = &from[i];
      h.msg_namelen = sizeof from[i];
      h.msg_iov = &iov[i];
      h.msg_iovlen = 1;
      h.msg_control = control[i];
      h.msg_controllen = sizeof control[i];
    }
    return recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
  }
  mmsghdr messages[kBatch];
  iovec iov[kBatch];
  sockaddr_storage from[kBatch];
  alignas(cmsghdr) char control[kBatch][64];

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

int boundSocket(uint32_t address, uint16_t port, int buffer) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::perror("socket");
    std::exit(1);
  }
  setReceiveBuffer(fd, buffer);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  sockaddr_in a = loopback(port);
  a.sin_addr.s_addr = htonl(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "bind port %u: %s\n", port, std::strerror(errno));
    std::exit(1);
  }
  return fd;
}

// Counts the datagrams arriving on one loopback port.
class Counter {
 public:
  Counter(uint16_t port, double quiet) : port_(port), quiet_(quiet) {
    fd_ = boundSocket(INADDR_LOOPBACK, port, kCounterBuffer);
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
  uint32_t drops() const { return drops_; }
  static std::atomic<bool> sendingDone;

 private:
  // Drains the socket every millisecond instead of sleeping on it, so that
  // no send to this port has to wake a reader: the sender's cost stays
  // what it would be towards a busy collector.
  void run() {
    ReceiveBatch batch(2048);
    double lastArrival = now();
    for (;;) {
      bool any = false;
      for (int n; (n = batch.receive(fd_)) > 0;) {
        count_ += static_cast<uint64_t>(n);
        for (int i = 0; i < n; ++i) drops_ = dropsOf(batch.messages[i].msg_hdr, drops_);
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
  std::atomic<uint32_t> drops_{0};
  std::thread thread_;
};
std::atomic<bool> Counter::sendingDone{false};

struct SendResult {
  uint64_t sent = 0;
  uint64_t samples = 0;
  uint64_t errors = 0;
  double finished = 0;  // monotonic time of the last send
};

// One sending thread: `total` datagrams at `rate` per second from
// `start`, from the corpus position `first` on, until `deadline`.
SendResult sendShare(const Corpus& c, uint16_t port, unsigned sockets, unsigned firstSource, double rate,
                     uint64_t total, size_t first, double start, double deadline) {
  std::vector<int> fds;
  for (unsigned i = 0; i < sockets; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int sendBuffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // 127.0.0.2 to 127.255.255.254: one source address per socket.
    sockaddr_in from = loopback(0);
    from.sin_addr.s_addr = htonl((127u << 24) + 2 + (firstSource + i) % 0xfffffc);
    sockaddr_in to = loopback(port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    fds.push_back(fd);
  }
  // Batches at least 200 microseconds apart at low rates, of 64 at most.
  const unsigned batch = static_cast<unsigned>(std::clamp(std::ceil(rate * 200e-6), 1.0, double{kBatch}));
  SendResult r;
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  uint64_t attempted = 0;  // paces the sends, failed ones included
  size_t next = first % c.datagrams.size();
  unsigned turn = 0;
  sleepUntil(start);
  while (attempted < total) {
    const double due = start + static_cast<double>(attempted) / rate;
    double t = now();
    if (t > deadline) break;
    if (due > t) sleepUntil(due);
    unsigned n = static_cast<unsigned>(std::min<uint64_t>(total - attempted, batch));
    std::memset(messages, 0, sizeof messages);
    size_t at = next;
    for (unsigned i = 0; i < n; ++i) {
      const auto& d = c.datagrams[at];
      parts[i].iov_base = const_cast<uint8_t*>(d.data());
      parts[i].iov_len = d.size();
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      if (++at == c.datagrams.size()) at = 0;
    }
    int done = sendmmsg(fds[turn], messages, n, 0);
    if (++turn == fds.size()) turn = 0;
    if (done <= 0) {
      if (done < 0 && errno == EINTR) continue;
      ++r.errors;
      done = static_cast<int>(n);  // counted as attempted; the pace goes on
    } else {
      r.sent += static_cast<unsigned>(done);
      for (int i = 0; i < done; ++i) r.samples += c.samples[(next + static_cast<unsigned>(i)) % c.datagrams.size()];
    }
    attempted += static_cast<unsigned>(done);
    next = (next + static_cast<unsigned>(done)) % c.datagrams.size();
  }
  r.finished = now();
  for (int fd : fds) close(fd);
  return r;
}

int sendCommand(int argc, char** argv) {
  unsigned threads = 4, sockets = 16;
  int at = 0;
  for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
    std::string option = argv[at];
    long value = std::atol(argv[at + 1]);
    if (option == "-t" && value >= 1 && value <= kMaxThreads) {
      threads = static_cast<unsigned>(value);
    } else if (option == "-s" && value >= 1 && value <= kMaxSockets) {
      sockets = static_cast<unsigned>(value);
    } else {
      std::fprintf(stderr, "-t takes 1 to %u threads, -s 1 to %u sockets per thread\n", kMaxThreads, kMaxSockets);
      return 2;
    }
  }
  if (argc - at < 4) {
    std::fprintf(stderr, "send: CORPUS.pcap PORT RATE SECONDS expected\n");
    return 2;
  }
  Corpus corpus = readCorpus(argv[at]);
  uint16_t port = static_cast<uint16_t>(std::atoi(argv[at + 1]));
  double rate = std::atof(argv[at + 2]);
  double seconds = std::atof(argv[at + 3]);
  if (rate <= 0 || rate > 1e7 || seconds <= 0 || seconds > 60) {
    std::fprintf(stderr, "rate must be in (0, 10000000] and seconds in (0, 60]\n");
    return 2;
  }
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = at + 4; i < argc; ++i)
    counters.push_back(std::make_unique<Counter>(static_cast<uint16_t>(std::atoi(argv[i])), 0.5));

  // Every thread starts at the same instant, a little after all exist.
  const uint64_t total = static_cast<uint64_t>(rate * seconds);
  const double start = now() + 0.05;
  const double deadline = start + seconds + 0.05;
  std::vector<SendResult> results(threads);
  std::vector<std::thread> senders;
  for (unsigned i = 0; i < threads; ++i) {
    const uint64_t share = total / threads + (i < total % threads ? 1 : 0);
    const size_t first = corpus.datagrams.size() * i / threads;
    senders.emplace_back([&, i, share, first] {
      results[i] = sendShare(corpus, port, sockets, i * sockets, rate / threads, share, first, start, deadline);
    });
  }
  SendResult r;
  for (unsigned i = 0; i < threads; ++i) {
    senders[i].join();
    r.sent += results[i].sent;
    r.samples += results[i].samples;
    r.errors += results[i].errors;
    r.finished = std::max(r.finished, results[i].finished);
  }
  Counter::sendingDone = true;
  const double elapsed = r.finished - start;
  std::printf("rate=%.0f threads=%u sockets=%u sent=%llu samples=%llu seconds=%.3f achieved=%.0f send_errors=%llu", rate,
              threads, threads * sockets, static_cast<unsigned long long>(r.sent),
              static_cast<unsigned long long>(r.samples), elapsed, static_cast<double>(r.sent) / elapsed,
              static_cast<unsigned long long>(r.errors));
  for (auto& c : counters) {
    uint64_t received = c->finish();
    std::printf(" received_%u=%llu drops_%u=%u", c->port(), static_cast<unsigned long long>(received), c->port(),
                c->drops());
  }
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

volatile sig_atomic_t stopRequested = 0;

int bareCommand(char** argv) {
  uint16_t port = static_cast<uint16_t>(std::atoi(argv[0]));
  double maxSeconds = std::atof(argv[1]);
  if (maxSeconds <= 0 || maxSeconds > 600) {
    std::fprintf(stderr, "MAX_SECONDS must be in (0, 600]\n");
    return 2;
  }
  // No SA_RESTART: the signal ends the wait in poll at once.
  struct sigaction stop{};
  stop.sa_handler = [](int) { stopRequested = 1; };
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  int fd = boundSocket(INADDR_ANY, port, kBareBuffer);
  ReceiveBatch batch(65536);
  uint64_t received = 0;
  uint32_t drops = 0;
  const double deadline = now() + maxSeconds;
  double lastArrival = now();
  for (;;) {
    const bool stopping = stopRequested != 0;
    if (now() >= deadline || (received > 0 && now() - lastArrival >= 1.0)) break;
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, stopping ? 0 : 100);
    if (ready < 0 && errno != EINTR) {
      std::perror("poll");
      return 1;
    }
    if (ready > 0 && (wait.revents & (POLLIN | POLLERR))) {
      // Batches until the socket is empty, as the collector takes them.
      for (int n; (n = batch.receive(fd)) > 0;) {
        received += static_cast<uint64_t>(n);
        for (int i = 0; i < n; ++i) drops = dropsOf(batch.messages[i].msg_hdr, drops);
        lastArrival = now();
        if (static_cast<unsigned>(n) < kBatch) break;
      }
    }
    if (stopping) break;
  }
  close(fd);
  std::printf("received=%llu kernel_drops=%u\n", static_cast<unsigned long long>(received), drops);
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: udp_load send [-t THREADS] [-s SOCKETS] CORPUS.pcap PORT RATE SECONDS [COUNT_PORT...]\n"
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
