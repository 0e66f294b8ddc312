#include "input/udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kReceiveBufferSize = 65536;

Address senderAddress(const sockaddr_storage& from) {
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

}  // namespace

int openIPv4Socket(uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s < 0) {
    std::fprintf(stderr, "v4 socket() creation failed, %s\n", std::strerror(errno));
    return -1;
  }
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

int openIPv6Socket(uint16_t port, bool* creationFailed) {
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

UdpReceiver::UdpReceiver(int ipv4Socket, int ipv6Socket)
    : ipv4Socket_(ipv4Socket), ipv6Socket_(ipv6Socket), buffer_(new uint8_t[kReceiveBufferSize]) {}

UdpReceiver::~UdpReceiver() {
  if (ipv4Socket_ >= 0) close(ipv4Socket_);
  if (ipv6Socket_ >= 0) close(ipv6Socket_);
}

bool UdpReceiver::receiveFrom(int socket, const Handler& handler) {
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  ssize_t n = recvfrom(socket, buffer_.get(), kReceiveBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n <= 0) {
    std::fprintf(stderr, "recvfrom() failed, %s\n", n == 0 ? "empty datagram" : std::strerror(errno));
    return true;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t timeMicros = int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
  return handler(buffer_.get(), static_cast<uint32_t>(n), senderAddress(from), timeMicros);
}

void UdpReceiver::run(const Handler& handler, const std::function<void()>& idle) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    if (ipv4Socket_ >= 0) {
      FD_SET(ipv4Socket_, &readable);
      highest = ipv4Socket_;
    }
    if (ipv6Socket_ >= 0) {
      FD_SET(ipv6Socket_, &readable);
      if (ipv6Socket_ > highest) highest = ipv6Socket_;
    }
    timeval timeout{0, 100000};
    int ready = select(highest + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "select() returned %d\n", ready);
      return;
    }
    if (ready == 0) {
      idle();
      continue;
    }
    if (ipv4Socket_ >= 0 && FD_ISSET(ipv4Socket_, &readable) && !receiveFrom(ipv4Socket_, handler)) return;
    if (ipv6Socket_ >= 0 && FD_ISSET(ipv6Socket_, &readable) && !receiveFrom(ipv6Socket_, handler)) return;
  }
}
