/*
 * Talks to a server on loopback over plain blocking sockets and splits the raw answer at its first
 * blank line. httpRequest builds the request text and hands it to httpExchange, which connects
 * through connectFrom and reads until the peer closes or time runs out. Each exchange opens and
 * closes its own socket, so calls share no state. Failures come back as status 0 or descriptor -1,
 * not as test failures.
 */
#include "kit/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

sockaddr_in loopback(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

sockaddr_in6 loopback6(const char* address, int port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, address, &a.sin6_addr);
  return a;
}

// The status of "HTTP/1.1 200 OK", or 0.
int statusOf(const std::string& headers) {
  if (headers.compare(0, 5, "HTTP/") != 0) return 0;
  size_t space = headers.find(' ');
  // atoi stops at the first character that is not a digit, so "HTTP/1.1 404 Not Found" gives 404.
  return space == std::string::npos ? 0 : std::atoi(headers.c_str() + space + 1);
}

}  // namespace

int connectFrom(const std::string& source, int port, const std::string& address) {
  const bool v6 = address.find(':') != std::string::npos;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool connected = false;
  if (v6) {
    // Source port 0 lets the kernel choose one: the bind fixes only the address the server sees as
    // its peer.
    sockaddr_in6 from = loopback6(source.c_str(), 0), to = loopback6(address.c_str(), port);
    connected = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  } else {
    sockaddr_in from = loopback(source.c_str(), 0), to = loopback(address.c_str(), port);
    connected = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  if (!connected) {
    close(fd);
    return -1;
  }
  return fd;
}

HttpReply httpExchange(int port, const std::string& request, std::chrono::milliseconds timeout,
                       const std::string& address) {
  HttpReply reply;
  int fd = connectFrom(address.find(':') != std::string::npos ? "::1" : "127.0.0.1", port, address);
  if (fd < 0) return reply;
  // One deadline for all the reads: each poll gets only the time left, so a server that trickles
  // bytes does not restart the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would end
  // the test process.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return reply;
  }
  std::string all;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout only ends the reading: what arrived before it is still parsed, so the body may be
    // partial.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  // The headers keep the line end of their last line. In "HTTP/1.1 200 OK\r\n\r\nhi" the blank
  // line is found at 15, so the headers are 17 bytes and the body starts at 19.
  reply.headers = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  reply.status = statusOf(reply.headers);
  return reply;
}

HttpReply httpRequest(int port, const std::string& method, const std::string& path,
                      std::chrono::milliseconds timeout, const std::string& address) {
  // "Connection: close" asks the server to end the connection, which lets httpExchange return
  // before its timeout.
  return httpExchange(port, method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                      timeout, address);
}

// Free on every address of both families: the wildcard of a dual-stack
// socket, so that -M with only a port can take it too.
int freeTcpPort() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  socklen_t length = sizeof a;
  // The port in `a` is still 0, so the kernel picks a free one, and getsockname writes it back
  // into `a`.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin6_port);
}
