// The sFlow sockets, the receive loop and forwarding.
#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/app.h"

namespace {

// Larger than the biggest UDP payload over IPv4 (65507 bytes), so recvfrom never cuts such a
// datagram short.
constexpr size_t kReceiveBufferSize = 65536;

// Sends the same bytes to each target through that target's own socket. A failed send is reported
// and the walk goes on, so one bad target does not deprive those after it.
void forwardDatagram(const uint8_t* bytes, ssize_t length) {
  for (const ForwardTarget* t = config.forwardTargetList; t; t = t->next) {
    ssize_t sent = sendto(t->socket, bytes, static_cast<size_t>(length), 0,
                          reinterpret_cast<const sockaddr*>(&t->sockAddr), sizeof t->sockAddr);
    if (sent != length)
      std::fprintf(stderr, "sendto returned %d (expected %d): %s\n", static_cast<int>(sent),
                   static_cast<int>(length), std::strerror(errno));
  }
}

// Only the first 4 bytes are copied for IPv4; the value initialisation keeps the rest of the
// address zero.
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

// Failure has two outcomes here: without a socket the process exits, while a failed bind closes
// the socket and returns -1, which runReceiveLoop skips.
int openIPv6Socket(uint16_t port) {
  int s = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s < 0) {
    std::fprintf(stderr, "v6 socket() creation failed, %s\n", std::strerror(errno));
    std::exit(-6);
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

void receiveDatagram(int socket) {
  // Static, so each call overwrites the previous datagram; its bytes must be used before the next
  // call.
  static uint8_t buffer[kReceiveBufferSize];
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  ssize_t n = recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                       &fromLength);
  // Zero means an empty datagram, not a closed peer as on a stream socket, so the socket stays in
  // use.
  if (n <= 0) {
    std::fprintf(stderr, "recvfrom() failed, %s\n", n == 0 ? "empty datagram" : std::strerror(errno));
    return;
  }
  // Forwarding replaces decoding: with any target configured, the datagram never reaches the
  // decoder.
  if (config.forwardTargetList) {
    forwardDatagram(buffer, n);
    return;
  }
  decodeReceivedDatagram(buffer, static_cast<uint32_t>(n), senderAddress(from), 0);
}

void runReceiveLoop(int ipv4Socket, int ipv6Socket) {
  for (;;) {
    // select overwrites the set, and on Linux the timeout too, so both are built afresh each
    // round.
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    if (ipv4Socket >= 0) {
      FD_SET(ipv4Socket, &readable);
      highest = ipv4Socket;
    }
    if (ipv6Socket >= 0) {
      FD_SET(ipv6Socket, &readable);
      if (ipv6Socket > highest) highest = ipv6Socket;
    }
    timeval timeout{0, 100000};
    // The first argument is the highest descriptor plus one: sockets 3 and 4 give 5.
    int ready = select(highest + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) {
      // A signal interrupted the wait and the set cannot be relied on, so the round starts over.
      if (errno == EINTR) continue;
      std::fprintf(stderr, "select() returned %d\n", ready);
      std::exit(-9);
    }
    if (ready == 0) continue;
    // Each ready socket gives up one datagram per round, so a busy family cannot starve the other.
    if (ipv4Socket >= 0 && FD_ISSET(ipv4Socket, &readable)) receiveDatagram(ipv4Socket);
    if (ipv6Socket >= 0 && FD_ISSET(ipv6Socket, &readable)) receiveDatagram(ipv6Socket);
  }
}
