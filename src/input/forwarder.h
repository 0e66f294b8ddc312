// -f: every received datagram, unchanged, to each target. Each target has
// a queue and a sending thread of its own that sends in batches (sendmmsg
// on a connected socket), so that the socket drain never waits for a send
// and a slow target costs the others nothing: its full queue drops and
// counts for it alone.
//
// With -P each datagram leaves with its agent's source address and port,
// through a raw socket per sender (see raw_sender.h); one whose agent is
// of the other family than the target, or too large for one packet on the
// way out, is sent from this host's address instead and counted as
// unspoofed.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/send_error_reports.h"
#include "core/settings.h"
#include "input/datagram_ring.h"

class Forwarder {
 public:
  struct TargetStats {
    std::string target;  // "host/port" as given
    uint64_t sent;
    uint64_t dropped;  // the target's queue was full
    uint64_t errors;   // sends that failed
    uint64_t unspoofed;  // -P: sent from this host's address instead
    bool keepsSource;    // -P
  };
  enum class OpenResult { opened, socketFailed, rawSocketFailed };

  // Send deadlines and report intervals are kept by `clock`.
  explicit Forwarder(const Clock& clock = systemClock());
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Opens a socket per target (and a raw one with `keepSource`); the
  // message is written when one cannot be created.
  OpenResult open(const std::vector<ForwardTargetAddress>& targets, size_t queueBytes, bool keepSource = false);
  bool hasTargets() const { return !groups_.empty(); }
  // Queues the datagram for each target, the last given on the command
  // line first. Called from one thread only (the first call starts the
  // senders).
  // Each sender (address and port) keeps to one of the target's sockets.
  void forward(const Datagram& datagram);
  // Waits until every queue has room for a datagram of `length` bytes, so
  // that a capture replayed faster than it can be sent loses nothing.
  // Called from the thread that forwards.
  void waitForRoom(uint32_t length) const;
  // Sends what is queued, then stops the senders. A target that has not
  // taken its queue within 2 s (a slow one) has the rest counted as dropped.
  void finish();
  std::vector<TargetStats> stats() const;

 private:
  struct Target;  // one socket, queue and sender of a target
  struct Group {
    ForwardTargetAddress address;
    std::vector<std::unique_ptr<Target>> lanes;
    std::unique_ptr<SendErrorReports> reports;
  };
  // Null, with errno set, when a socket cannot be had; `*rawFailed` says
  // whether it was the raw one.
  static std::unique_ptr<Target> makeLane(const ForwardTargetAddress& a, size_t queueBytes, bool keepSource,
                                          bool* rawFailed);
  void startSenders();

  const Clock& clock_;
  std::vector<Group> groups_;
  size_t queueBytes_ = 0;
  bool keepSource_ = false;
  bool sendersStarted_ = false;
};
