// -f: every received datagram, unchanged, to each target.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/settings.h"

class Forwarder {
 public:
  Forwarder() = default;
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Opens a socket per target; false, with the message written, when one
  // cannot be created.
  bool open(const std::vector<ForwardTargetAddress>& targets);
  bool hasTargets() const { return !targets_.empty(); }
  // Sends to each target, the last given on the command line first; a
  // failed send is reported and the next target served.
  void forward(const uint8_t* bytes, size_t length) const;

 private:
  struct Target {
    sockaddr_in address;
    int socket;
  };
  std::vector<Target> targets_;
};
