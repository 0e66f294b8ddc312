#include "input/forwarder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

Forwarder::~Forwarder() {
  for (const Target& t : targets_) close(t.socket);
}

bool Forwarder::open(const std::vector<ForwardTargetAddress>& targets) {
  for (const ForwardTargetAddress& a : targets) {
    Target t{};
    t.address.sin_family = AF_INET;
    t.address.sin_port = htons(a.port);
    t.address.sin_addr.s_addr = a.address;
    t.socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (t.socket < 0) {
      std::fprintf(stderr, "socket open (for %s) failed: %s", a.text.c_str(), std::strerror(errno));
      return false;
    }
    targets_.insert(targets_.begin(), t);
  }
  return true;
}

void Forwarder::forward(const uint8_t* bytes, size_t length) const {
  for (const Target& t : targets_) {
    ssize_t sent = sendto(t.socket, bytes, length, 0, reinterpret_cast<const sockaddr*>(&t.address), sizeof t.address);
    if (sent != static_cast<ssize_t>(length))
      std::fprintf(stderr, "sendto returned %d (expected %d): %s\n", static_cast<int>(sent), static_cast<int>(length),
                   std::strerror(errno));
  }
}
