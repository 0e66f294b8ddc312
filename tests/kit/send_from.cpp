// sendUdpFrom, apart from the rest of the harness: it reports through
// GoogleTest, which the seed makers that share the harness do not link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "kit/harness.h"

// The text of the source picks the address family: IPv4 is tried first, then IPv6. The destination
// is the loopback address of that same family. Problems are recorded as non-fatal test failures,
// so the caller carries on with nothing sent.
void sendUdpFrom(const std::string& source, int port, const std::vector<uint8_t>& bytes) {
  sockaddr_storage from{}, to{};
  socklen_t length;
  auto* from4 = reinterpret_cast<sockaddr_in*>(&from);
  auto* from6 = reinterpret_cast<sockaddr_in6*>(&from);
  // The address is parsed straight into the zeroed storage. The port there stays 0, so bind picks
  // a free one.
  if (inet_pton(AF_INET, source.c_str(), &from4->sin_addr) == 1) {
    from4->sin_family = AF_INET;
    auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
    to4->sin_family = AF_INET;
    to4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, source.c_str(), &from6->sin6_addr) == 1) {
    from6->sin6_family = AF_INET6;
    auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
    to6->sin6_family = AF_INET6;
    to6->sin6_addr = in6addr_loopback;
    to6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    ADD_FAILURE() << "not an address: " << source;
    return;
  }
  // The family was set in whichever branch matched, and length goes with it for both bind and
  // sendto.
  int fd = socket(from.ss_family, SOCK_DGRAM, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), length) != 0) {
    ADD_FAILURE() << "cannot send from " << source << ": " << std::strerror(errno);
  } else {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
  }
  close(fd);
}
