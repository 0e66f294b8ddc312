#include "input/forwarder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr unsigned kBatch = 64;

}  // namespace

struct Forwarder::Target {
  explicit Target(size_t queueBytes) : queue(queueBytes) {}

  std::string text;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  bool connected = false;
  int socket = -1;
  DatagramRing queue;
  std::atomic<bool> stopping{false};
  // Counts what was queued, so that an idle sender can wait on it.
  std::atomic<uint32_t> queued{0};
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> errors{0};
  std::thread sender;

  void run();
  void sendBatch(mmsghdr* messages, iovec* iov, unsigned count);
};

// Sends every message of the batch, reporting each one the kernel refuses
// and going on with the next.
void Forwarder::Target::sendBatch(mmsghdr* messages, iovec* iov, unsigned count) {
  unsigned done = 0;
  while (done < count) {
    int n = sendmmsg(socket, messages + done, count - done, 0);
    if (n > 0) {
      sent.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      done += static_cast<unsigned>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The first message of the rest failed: report it and skip it.
    std::fprintf(stderr, "sendto returned %d (expected %d): %s\n", n, static_cast<int>(iov[done].iov_len),
                 std::strerror(errno));
    errors.fetch_add(1, std::memory_order_relaxed);
    ++done;
  }
}

void Forwarder::Target::run() {
  mmsghdr messages[kBatch];
  iovec iov[kBatch];
  DatagramRing::Entry entries[kBatch];
  for (;;) {
    // What is queued, up to a batch; the entries stay in the queue until
    // they are sent.
    const unsigned count = static_cast<unsigned>(queue.frontBatch(entries, kBatch));
    for (unsigned i = 0; i < count; ++i) {
      iov[i] = {const_cast<uint8_t*>(entries[i].bytes), entries[i].length};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      if (!connected) {
        messages[i].msg_hdr.msg_name = &address;
        messages[i].msg_hdr.msg_namelen = addressLength;
      }
    }
    if (count == 0) {
      const uint32_t seen = queued.load(std::memory_order_acquire);
      if (!queue.empty()) continue;
      if (stopping.load(std::memory_order_acquire)) return;
      queued.wait(seen, std::memory_order_acquire);
      continue;
    }
    sendBatch(messages, iov, count);
    queue.pop(count);
  }
}

Forwarder::Forwarder() = default;

Forwarder::~Forwarder() {
  finish();
  for (Group& g : groups_)
    for (auto& t : g.lanes)
      if (t->socket >= 0) close(t->socket);
}

namespace {

// Sockets (each with its queue and sender) per target: one thread sends at
// most about 220 000 datagrams/s on loopback, so a target has two, and
// each sender's datagrams keep to one of them, in order.
constexpr size_t kLanesPerTarget = 2;

}  // namespace

std::unique_ptr<Forwarder::Target> Forwarder::makeLane(const ForwardTargetAddress& a, size_t queueBytes) {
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
  // A connected socket spares the route lookup of every send; a target
  // that cannot be connected to (a broadcast address) is sent to by name.
  t->connected = connect(t->socket, reinterpret_cast<const sockaddr*>(&t->address), t->addressLength) == 0;
  return t;
}

bool Forwarder::open(const std::vector<ForwardTargetAddress>& targets, size_t queueBytes) {
  queueBytes_ = queueBytes;
  for (const ForwardTargetAddress& a : targets) {
    std::unique_ptr<Target> lane = makeLane(a, queueBytes);
    if (!lane) {
      std::fprintf(stderr, "socket open (for %s) failed: %s", a.text.c_str(), std::strerror(errno));
      return false;
    }
    groups_.insert(groups_.begin(), Group{a, {}});
    groups_.front().lanes.push_back(std::move(lane));
  }
  return true;
}

// The other lanes of each target, and every sender. A lane whose socket
// cannot be had now is done without.
void Forwarder::startSenders() {
  for (Group& g : groups_) {
    while (g.lanes.size() < kLanesPerTarget) {
      std::unique_ptr<Target> lane = makeLane(g.address, queueBytes_);
      if (!lane) break;
      g.lanes.push_back(std::move(lane));
    }
    for (auto& t : g.lanes) t->sender = std::thread([target = t.get()] { target->run(); });
  }
}

void Forwarder::forward(const uint8_t* bytes, uint32_t length, const Address& sender, uint16_t senderPort) {
  // The senders start with the first datagram: a run that ends at start-up,
  // or reads a capture file, starts no thread.
  if (!sendersStarted_) {
    sendersStarted_ = true;
    startSenders();
  }
  uint32_t hash = senderPort;
  for (uint8_t b : sender.bytes) hash = hash * 31 + b;
  Address none{};
  for (Group& g : groups_) {
    Target& t = *g.lanes[hash % g.lanes.size()];
    if (!t.queue.push(bytes, length, none, 0)) continue;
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
  for (Group& g : groups_) {
    for (auto& t : g.lanes) {
      t->stopping.store(true, std::memory_order_release);
      t->queued.fetch_add(1, std::memory_order_release);
      t->queued.notify_one();
    }
  }
  for (Group& g : groups_)
    for (auto& t : g.lanes)
      if (t->sender.joinable()) t->sender.join();
}

std::vector<Forwarder::TargetStats> Forwarder::stats() const {
  std::vector<TargetStats> all;
  for (const Group& g : groups_) {
    TargetStats s{g.address.text, 0, 0, 0};
    for (const auto& t : g.lanes) {
      s.sent += t->sent.load();
      s.dropped += t->queue.drops();
      s.errors += t->errors.load();
    }
    all.push_back(s);
  }
  return all;
}
