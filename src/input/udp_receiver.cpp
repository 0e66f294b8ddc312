/*
 * Opens the UDP sockets, can attach a kernel filter that spreads senders over a reuseport group,
 * and runs the receive loop. run() polls the sockets and the wake descriptor, and drain() empties
 * a readable socket in batches, handing each datagram to the handler. The buffers and message
 * headers are allocated once and reused by every batch, so a datagram's bytes last only for the
 * handler call. The loop's thread writes the drop and error counters as atomics, which lets
 * another thread read them.
 */
#include "input/udp_receiver.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A UDP length field has 16 bits, so any datagram it can describe fits whole.
constexpr size_t kReceiveBufferSize = 65536;
constexpr int kIdleMillis = 100;

Address senderAddress(const sockaddr_storage& from) {
  // Zeroed first because an IPv4 address fills only 4 of the 16 bytes, and comparisons such as
  // sameAddress() in the rejected sender table look at all of them.
  Address a{};
  if (from.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
    a.type = kAddressIPv6;
    std::memcpy(a.bytes, &in6.sin6_addr, 16);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(from);
    a.type = kAddressIPv4;
    std::memcpy(a.bytes, &in4.sin_addr, 4);
  }
  return a;
}

uint16_t senderPort(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(from).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
}

// The sender's address, at the network header: IPv4's source address is
// one word at offset 12, IPv6's four words from offset 8.
constexpr uint32_t kIPv4SourceOffset = 12;
constexpr uint32_t kIPv6SourceOffset = 8;

sock_filter loadNetworkWord(uint32_t offset) {
  // SKF_NET_OFF is a negative base that the kernel takes as the start of the network header. The
  // sum wraps as unsigned and is read back as signed.
  return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + offset);
}

// A ^= A >> bits, X the scratch.
void foldInto(sock_filter* program, size_t& n, uint32_t bits) {
  // X keeps the unshifted A, since the shift overwrites A and the XOR needs both.
  program[n++] = BPF_STMT(BPF_MISC | BPF_TAX, 0);
  program[n++] = BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, bits);
  program[n++] = BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0);
}

}  // namespace

int openIPv4Socket(uint16_t port, bool reusePort) {
  int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s < 0) {
    std::fprintf(stderr, "v4 socket() creation failed, %s\n", std::strerror(errno));
    return -1;
  }
  int on = 1;
  // Has to come before bind(), which is where the socket joins the port's group.
  if (reusePort) setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    std::fprintf(stderr, "v4 bind() failed, port = %d : %s\n", port, std::strerror(errno));
    close(s);
    return -1;
  }
  return s;
}

int openIPv6Socket(uint16_t port, bool* creationFailed, bool reusePort) {
  *creationFailed = false;
  int s = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s < 0) {
    std::fprintf(stderr, "v6 socket() creation failed, %s\n", std::strerror(errno));
    *creationFailed = true;
    return -1;
  }
  // IPv6 only: the IPv4 socket, when there is one, has the IPv4 port to
  // itself, and -6 receives no IPv4 datagram.
  int on = 1;
  if (reusePort) setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) < 0) {
    std::fprintf(stderr, "v6 setsockopt(IPV6_V6ONLY) failed, %s\n", std::strerror(errno));
    close(s);
    return -1;
  }
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    std::fprintf(stderr, "v6 bind() failed, port = %d : %s\n", port, std::strerror(errno));
    close(s);
    return -1;
  }
  return s;
}

// The words of the source address XORed, folded so that every byte
// reaches the low bits, modulo the number of sockets: the index of the
// socket in the group.
bool steerBySenderAddress(int socket, bool ipv6, uint32_t sockets) {
  // IPv6 needs 18 instructions: 1 load, 3 for each of the other 3 words, 6 for the two folds and 2
  // to finish. IPv4 needs 9.
  std::array<sock_filter, 20> program{};
  size_t n = 0;
  const uint32_t offset = ipv6 ? kIPv6SourceOffset : kIPv4SourceOffset;
  program[n++] = loadNetworkWord(offset);
  for (uint32_t word = 1; ipv6 && word < 4; ++word) {
    program[n++] = BPF_STMT(BPF_MISC | BPF_TAX, 0);
    program[n++] = loadNetworkWord(offset + 4 * word);
    program[n++] = BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0);
  }
  // For the word 0x12345678 the first fold gives 0x1234444C and the second 0x12267008. The low
  // byte 0x08 is the XOR of all four bytes, and with 16 sockets the index is 8.
  foldInto(program.data(), n, 16);
  foldInto(program.data(), n, 8);
  program[n++] = BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, sockets);
  program[n++] = BPF_STMT(BPF_RET | BPF_A, 0);
  sock_fprog fprog{static_cast<unsigned short>(n), program.data()};
  return setsockopt(socket, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &fprog, sizeof fprog) == 0;
}

// The batch buffers take 64 times 64 KiB, 4 MiB in all, hence the heap.
UdpReceiver::UdpReceiver(int ipv4Socket, int ipv6Socket, int wakeFd, const Clock& clock)
    : clock_(clock),
      ipv4Socket_(ipv4Socket),
      ipv6Socket_(ipv6Socket),
      wakeFd_(wakeFd),
      buffers_(new uint8_t[kBatch * kReceiveBufferSize]),
      batch_(new Batch) {
  for (int s : {ipv4Socket_, ipv6Socket_}) {
    int on = 1;
    // Each datagram then carries the socket's count of datagrams the
    // kernel dropped for want of buffer.
    if (s >= 0) setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  }
}

// The receiver owns both sockets from construction on; the wake descriptor stays open for its
// owner.
UdpReceiver::~UdpReceiver() {
  if (ipv4Socket_ >= 0) close(ipv4Socket_);
  if (ipv6Socket_ >= 0) close(ipv6Socket_);
}

// Widened before the addition, so two 32-bit counts cannot overflow the sum.
uint64_t UdpReceiver::kernelDrops() const {
  return uint64_t{drops_[0].load(std::memory_order_relaxed)} + drops_[1].load(std::memory_order_relaxed);
}

// Takes batches from the socket until it is empty; false when the handler
// asks to stop.
bool UdpReceiver::drain(int socket, int which, const Handler& handler) {
  Batch& b = *batch_;
  for (;;) {
    // Every header is rebuilt for each call, because the kernel overwrites the name and control
    // lengths with what it actually filled in.
    for (unsigned i = 0; i < kBatch; ++i) {
      b.iov[i] = {buffers_.get() + i * kReceiveBufferSize, kReceiveBufferSize};
      b.messages[i] = {};
      msghdr& h = b.messages[i].msg_hdr;
      h.msg_name = &b.from[i];
      h.msg_namelen = sizeof b.from[i];
      h.msg_iov = &b.iov[i];
      h.msg_iovlen = 1;
      h.msg_control = b.control[i];
      h.msg_controllen = sizeof b.control[i];
    }
    int n = recvmmsg(socket, b.messages, kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // The errno is stored before the release increment, so a reader that sees the new error
        // count finds this errno or a later one.
        lastReceiveError_.store(errno, std::memory_order_relaxed);
        receiveErrors_.fetch_add(1, std::memory_order_release);
      }
      return true;
    }
    // One clock reading serves the whole batch.
    const int64_t timeMicros = clock_.wallMicros();
    for (int i = 0; i < n; ++i) {
      msghdr& h = b.messages[i].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          uint32_t dropped;
          std::memcpy(&dropped, CMSG_DATA(c), 4);
          // Stored, not added: the kernel sends a running total for the socket, so the latest
          // value replaces the one before.
          drops_[which].store(dropped, std::memory_order_relaxed);
        }
      if (!handler(Datagram{static_cast<const uint8_t*>(b.iov[i].iov_base), b.messages[i].msg_len,
                            senderAddress(b.from[i]), 0, timeMicros, senderPort(b.from[i])}))
        return false;
    }
    // A batch short of 64 means the socket ran dry, which saves a further call just to be told so.
    // A full one goes round again.
    if (static_cast<unsigned>(n) < kBatch) return true;
  }
}

UdpReceiver::Stop UdpReceiver::run(const Handler& handler, const std::function<bool()>& drained) {
  pollfd fds[3];
  int sockets[2] = {ipv4Socket_, ipv6Socket_};
  for (;;) {
    nfds_t count = 0;
    for (int s : sockets)
      if (s >= 0) fds[count++] = {s, POLLIN, 0};
    if (wakeFd_ >= 0) fds[count++] = {wakeFd_, POLLIN, 0};
    int ready = poll(fds, count, kIdleMillis);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Stop::waitFailed;
    }
    nfds_t k = 0;
    for (int which = 0; which < 2 && ready > 0; ++which) {
      if (sockets[which] < 0) continue;
      // A pending socket error also leads to a receive, which collects and counts it; left alone
      // it would make poll() return at once each time. k counts only the sockets present, as fds
      // does: with IPv6 alone its entry is fds[0], and k ends at 1, the wake descriptor's place.
      if ((fds[k].revents & (POLLIN | POLLERR)) && !drain(sockets[which], which, handler)) return Stop::handler;
      ++k;
    }
    if (!drained()) return Stop::handler;
    // Looked at last, so datagrams already waiting are handled and `drained` runs before the loop
    // ends. After a timeout k is still 0, but ready is 0 too and the entry is not consulted.
    if (ready > 0 && wakeFd_ >= 0 && (fds[k].revents & POLLIN)) return Stop::woken;
  }
}
