#include "input/forwarder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/send_error_reports.h"
#include "input/raw_sender.h"

namespace {

constexpr unsigned kBatch = 64;
// At the end of a run each sender has this long to send what is queued;
// a send waits at most kSendWaitMillis for room in its socket, so that a
// sender of a slow target sees the time run out.
constexpr int64_t kFinishMicros = 2000000;
constexpr int kSendWaitMillis = 100;

// The bytes of a message: its last piece (a raw message's first piece is
// the headers written for it).
const iovec& payloadOf(const mmsghdr& m) { return m.msg_hdr.msg_iov[m.msg_hdr.msg_iovlen - 1]; }

}  // namespace

namespace {

// One batch of a sender in the making: the messages for the raw socket
// (headers, then the datagram) and those for the ordinary one.
struct OutgoingBatch {
  mmsghdr raw[kBatch];
  iovec rawPieces[kBatch][2];
  uint8_t headers[kBatch][kMaxRawHeaderBytes];
  unsigned rawCount = 0;
  mmsghdr plain[kBatch];
  iovec plainPieces[kBatch];
  unsigned plainCount = 0;
};

}  // namespace

struct Forwarder::Target {
  explicit Target(size_t queueBytes) : queue(queueBytes) {}

  const Clock* clock = &systemClock();  // the forwarder's

  std::string text;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  bool connected = false;
  int socket = -1;
  // -P: the raw socket and the destination its headers name.
  bool keepsSource = false;
  RawDestination destination;
  int rawSocket = -1;
  sockaddr_storage rawAddress{};
  socklen_t rawAddressLength = 0;
  bool rawConnected = false;

  DatagramRing queue;
  std::atomic<bool> stopping{false};
  // Counts what was queued, so that an idle sender can wait on it.
  std::atomic<uint32_t> queued{0};
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> unspoofed{0};
  // At the end of the run, what the target did not take in time.
  std::atomic<int64_t> giveUpAtMicros{INT64_MAX};
  std::atomic<uint64_t> abandoned{0};
  bool givingUp = false;  // the sender's own
  SendErrorReports* reports = nullptr;  // the target's, shared by its senders
  std::thread sender;

  void run();
  void prepare(const DatagramRing::Entry* entries, unsigned count, OutgoingBatch& batch);
  void addPlain(const DatagramRing::Entry& e, OutgoingBatch& batch) const;
  void sendAll(int fd, mmsghdr* messages, unsigned count, bool raw);
  void sendUnspoofed(const mmsghdr& m);
  void failed(int result, size_t expected, int error);
  bool timeIsUp() const {
    return stopping.load(std::memory_order_acquire) &&
           clock->monotonicMicros() >= giveUpAtMicros.load(std::memory_order_relaxed);
  }
};

void Forwarder::Target::failed(int result, size_t expected, int error) {
  errors.fetch_add(1, std::memory_order_relaxed);
  reports->failed(result, expected, error, clock->monotonicMicros());
}

void Forwarder::Target::addPlain(const DatagramRing::Entry& e, OutgoingBatch& batch) const {
  const unsigned i = batch.plainCount++;
  batch.plainPieces[i] = {const_cast<uint8_t*>(e.bytes), e.size};
  mmsghdr& m = batch.plain[i];
  m = {};
  m.msg_hdr.msg_iov = &batch.plainPieces[i];
  m.msg_hdr.msg_iovlen = 1;
  if (!connected) {
    m.msg_hdr.msg_name = const_cast<sockaddr_storage*>(&address);
    m.msg_hdr.msg_namelen = addressLength;
  }
}

// Each datagram to the raw socket with its agent's headers, or, when it
// cannot keep its source (or -P is off), to the ordinary socket.
void Forwarder::Target::prepare(const DatagramRing::Entry* entries, unsigned count, OutgoingBatch& batch) {
  batch.rawCount = 0;
  batch.plainCount = 0;
  for (unsigned k = 0; k < count; ++k) {
    const DatagramRing::Entry& e = entries[k];
    const unsigned i = batch.rawCount;
    const size_t headerLength =
        keepsSource ? writeUdpHeaders(batch.headers[i], e.source, e.sourcePort, destination, e.bytes, e.size) : 0;
    if (headerLength == 0) {
      addPlain(e, batch);
      continue;
    }
    ++batch.rawCount;
    batch.rawPieces[i][0] = {batch.headers[i], headerLength};
    batch.rawPieces[i][1] = {const_cast<uint8_t*>(e.bytes), e.size};
    mmsghdr& m = batch.raw[i];
    m = {};
    m.msg_hdr.msg_iov = batch.rawPieces[i];
    m.msg_hdr.msg_iovlen = 2;
    if (!rawConnected) {
      m.msg_hdr.msg_name = &rawAddress;
      m.msg_hdr.msg_namelen = rawAddressLength;
    }
  }
}

// A raw packet the way out cannot carry whole (the kernel does not
// fragment packets whose headers it was given): sent from this host's
// address, which the kernel fragments as it needs to.
void Forwarder::Target::sendUnspoofed(const mmsghdr& m) {
  const iovec& bytes = payloadOf(m);
  const ssize_t n = connected ? send(socket, bytes.iov_base, bytes.iov_len, 0)
                              : sendto(socket, bytes.iov_base, bytes.iov_len, 0,
                                       reinterpret_cast<const sockaddr*>(&address), addressLength);
  if (n != static_cast<ssize_t>(bytes.iov_len)) {
    failed(static_cast<int>(n), bytes.iov_len, errno);
    return;
  }
  sent.fetch_add(1, std::memory_order_relaxed);
  unspoofed.fetch_add(1, std::memory_order_relaxed);
}

// Sends every message of the batch, counting each one the kernel refuses
// and going on with the next. With -P, what goes through the ordinary
// socket is unspoofed.
void Forwarder::Target::sendAll(int fd, mmsghdr* messages, unsigned count, bool raw) {
  unsigned done = 0;
  while (done < count) {
    if (timeIsUp()) {
      givingUp = true;
      abandoned.fetch_add(count - done, std::memory_order_relaxed);
      return;
    }
    int n = sendmmsg(fd, messages + done, count - done, 0);
    if (n > 0) {
      sent.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      if (keepsSource && !raw) unspoofed.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      done += static_cast<unsigned>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket stayed full for a while (a slow target): tried again
    // until the end of the run's time is up.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // The first message of the rest failed: count it and skip it.
    if (raw && errno == EMSGSIZE) {
      sendUnspoofed(messages[done]);
    } else {
      failed(n, payloadOf(messages[done]).iov_len, errno);
    }
    ++done;
  }
}

void Forwarder::Target::run() {
  auto batch = std::make_unique<OutgoingBatch>();
  DatagramRing::Entry entries[kBatch];
  for (;;) {
    // What is queued, up to a batch; the entries stay in the queue until
    // they are sent.
    const unsigned count = static_cast<unsigned>(queue.frontBatch(entries, kBatch));
    if (count == 0) {
      // The count first (a change after it ends the wait below), then the
      // stop, then the queue: once the stop is seen, every datagram queued
      // before it is in sight, so none is left behind.
      const uint32_t seen = queued.load(std::memory_order_acquire);
      const bool stop = stopping.load(std::memory_order_acquire);
      if (!queue.empty()) continue;
      reports->tick(clock->monotonicMicros());
      if (stop) break;
      queued.wait(seen, std::memory_order_acquire);
      continue;
    }
    if (givingUp) {
      abandoned.fetch_add(count, std::memory_order_relaxed);
      queue.pop(count);
      continue;
    }
    prepare(entries, count, *batch);
    if (batch->rawCount > 0) sendAll(rawSocket, batch->raw, batch->rawCount, true);
    if (batch->plainCount > 0) {
      if (givingUp) {
        abandoned.fetch_add(batch->plainCount, std::memory_order_relaxed);
      } else {
        sendAll(socket, batch->plain, batch->plainCount, false);
      }
    }
    queue.pop(count);
    reports->tick(clock->monotonicMicros());
  }
}

Forwarder::Forwarder(const Clock& clock) : clock_(clock) {}

Forwarder::~Forwarder() {
  finish();
  for (Group& g : groups_)
    for (auto& t : g.lanes) {
      if (t->socket >= 0) close(t->socket);
      if (t->rawSocket >= 0) close(t->rawSocket);
    }
}

namespace {

// Sockets (each with its queue and sender) per target: one thread sends at
// most about 220 000 datagrams/s on loopback, so a target has two, and
// each sender's datagrams keep to one of them, in order.
constexpr size_t kLanesPerTarget = 2;

void limitSendWait(int fd) {
  timeval wait{0, kSendWaitMillis * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

}  // namespace

std::unique_ptr<Forwarder::Target> Forwarder::makeLane(const ForwardTargetAddress& a, size_t queueBytes,
                                                       bool keepSource, bool* rawFailed) {
  *rawFailed = false;
  auto t = std::make_unique<Target>(queueBytes);
  t->text = a.text;
  if (a.ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(t->address);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(a.port);
    std::memcpy(&in6.sin6_addr, a.address, 16);
    t->addressLength = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(t->address);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(a.port);
    std::memcpy(&in4.sin_addr, a.address, 4);
    t->addressLength = sizeof in4;
  }
  t->socket = socket(a.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (t->socket < 0) return nullptr;
  limitSendWait(t->socket);
  // A connected socket spares the route lookup of every send; a target
  // that cannot be connected to (a broadcast address) is sent to by name.
  t->connected = connect(t->socket, reinterpret_cast<const sockaddr*>(&t->address), t->addressLength) == 0;
  if (!keepSource) return t;
  t->keepsSource = true;
  t->destination.ipv6 = a.ipv6;
  std::memcpy(t->destination.address, a.address, 16);
  t->destination.port = a.port;
  t->rawSocket = openRawSocket(t->destination, &t->rawAddress, &t->rawAddressLength, &t->rawConnected);
  if (t->rawSocket >= 0) limitSendWait(t->rawSocket);
  if (t->rawSocket < 0) {
    const int saved = errno;
    close(t->socket);
    t->socket = -1;
    *rawFailed = true;
    errno = saved;
    return nullptr;
  }
  return t;
}

Forwarder::OpenResult Forwarder::open(const std::vector<ForwardTargetAddress>& targets, size_t queueBytes,
                                      bool keepSource) {
  queueBytes_ = queueBytes;
  keepSource_ = keepSource;
  for (const ForwardTargetAddress& a : targets) {
    bool rawFailed = false;
    std::unique_ptr<Target> lane = makeLane(a, queueBytes, keepSource, &rawFailed);
    if (rawFailed) {
      std::fprintf(stderr, "-P: no raw socket (for %s): %s; sending with the agents' addresses needs CAP_NET_RAW\n",
                   a.text.c_str(), std::strerror(errno));
      return OpenResult::rawSocketFailed;
    }
    if (!lane) {
      std::fprintf(stderr, "socket open (for %s) failed: %s\n", a.text.c_str(), std::strerror(errno));
      return OpenResult::socketFailed;
    }
    auto reports = std::make_unique<SendErrorReports>(a.text, "-f " + a.text + ": ");
    lane->reports = reports.get();
    lane->clock = &clock_;
    groups_.insert(groups_.begin(), Group{a, {}, std::move(reports)});
    groups_.front().lanes.push_back(std::move(lane));
  }
  return OpenResult::opened;
}

// The other lanes of each target, and every sender. A lane whose socket
// cannot be had now is done without.
void Forwarder::startSenders() {
  for (Group& g : groups_) {
    while (g.lanes.size() < kLanesPerTarget) {
      bool rawFailed = false;
      std::unique_ptr<Target> lane = makeLane(g.address, queueBytes_, keepSource_, &rawFailed);
      if (!lane) break;
      lane->reports = g.reports.get();
      lane->clock = &clock_;
      g.lanes.push_back(std::move(lane));
    }
    for (auto& t : g.lanes) t->sender = std::thread([target = t.get()] { target->run(); });
  }
}

void Forwarder::forward(const Datagram& datagram) {
  // The senders start with the first datagram: a run that ends at start-up,
  // or reads a capture file, starts no thread.
  if (!sendersStarted_) {
    sendersStarted_ = true;
    startSenders();
  }
  uint32_t hash = datagram.sourcePort;
  for (uint8_t b : datagram.source.bytes) hash = hash * 31 + b;
  for (Group& g : groups_) {
    Target& t = *g.lanes[hash % g.lanes.size()];
    if (!t.queue.push(Datagram{datagram.bytes, datagram.size, datagram.source, 0, 0, datagram.sourcePort})) continue;
    t.queued.fetch_add(1, std::memory_order_release);
    t.queued.notify_one();
  }
}

void Forwarder::waitForRoom(uint32_t length) const {
  for (const Group& g : groups_)
    for (const auto& t : g.lanes)
      while (!t->queue.hasRoomFor(length)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void Forwarder::finish() {
  // Without senders (none started before the run ended) there is no
  // deadline to keep.
  const int64_t giveUpAt = sendersStarted_ ? clock_.monotonicMicros() + kFinishMicros : INT64_MAX;
  for (Group& g : groups_) {
    for (auto& t : g.lanes) {
      t->giveUpAtMicros.store(giveUpAt, std::memory_order_relaxed);
      t->stopping.store(true, std::memory_order_release);
      t->queued.fetch_add(1, std::memory_order_release);
      t->queued.notify_one();
    }
  }
  // Once all of a target's senders are done, what they still held back
  // in one line.
  for (Group& g : groups_) {
    for (auto& t : g.lanes)
      if (t->sender.joinable()) t->sender.join();
    g.reports->flush();
  }
}

std::vector<Forwarder::TargetStats> Forwarder::stats() const {
  std::vector<TargetStats> all;
  for (const Group& g : groups_) {
    TargetStats s{g.address.text, 0, 0, 0, 0, keepSource_};
    for (const auto& t : g.lanes) {
      s.sent += t->sent.load();
      s.dropped += t->queue.drops() + t->abandoned.load();
      s.errors += t->errors.load();
      s.unspoofed += t->unspoofed.load();
    }
    all.push_back(s);
  }
  return all;
}
