// Realistic sFlow version 5 traffic for benchmarks and fuzz seeds: what a
// switch sends (mostly flow samples with 128-byte sampled headers and
// extended switch/router/gateway records, some interface counter samples)
// and what a host agent adds (host counter samples).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kit/xdr.h"

// The mix of one datagram.
enum class DatagramKind {
  Flows,              // five flow samples
  FlowsAndInterfaces, // three flow samples, two interface counter samples
  FlowsAndHost,       // three flow samples, one host counter sample
};

class TrafficGenerator {
 public:
  explicit TrafficGenerator(uint32_t seed, uint32_t agents = 16);

  // The next datagram of the mix (85% Flows, 10% FlowsAndInterfaces,
  // 5% FlowsAndHost), from one of the agents in turn.
  std::vector<uint8_t> next();
  std::vector<uint8_t> next(DatagramKind kind);

  // The agent (and so the UDP sender) of the datagram last returned.
  std::array<uint8_t, 4> lastAgent() const { return agentAddress(lastAgent_); }
  // Samples in the datagram last returned.
  uint32_t lastSampleCount() const { return lastSamples_; }

 private:
  struct Agent {
    uint32_t sequence = 0;
    uint32_t uptime = 0;
    uint32_t flowSequence = 0;
    uint32_t counterSequence = 0;
  };

  std::array<uint8_t, 4> agentAddress(uint32_t index) const;
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool chance(uint32_t percent) { return pick(100) < percent; }

  Xdr flowSample(Agent& a);
  Xdr sampledHeaderRecord(uint32_t& frameLength);
  std::vector<uint8_t> frame(uint32_t frameLength);
  void appendIPv4(std::vector<uint8_t>& f, uint32_t ipLength, uint8_t protocol);
  void appendIPv6(std::vector<uint8_t>& f, uint32_t payloadLength, uint8_t protocol);
  void appendTransport(std::vector<uint8_t>& f, uint8_t protocol, uint32_t length);
  Xdr switchRecord();
  Xdr routerRecord();
  Xdr gatewayRecord();
  Xdr interfaceCounterSample(Agent& a);
  Xdr hostCounterSample(Agent& a);

  std::mt19937 rng_;
  std::vector<Agent> agents_;
  uint32_t lastAgent_ = 0;
  uint32_t lastSamples_ = 0;
  uint32_t turn_ = 0;
};
