// The observation domains of the NetFlow version 9 and IPFIX exports: one
// per sFlow agent and sub-agent, each with its sequence numbers and its
// template schedule, in a table of fixed size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decode/decode.h"

struct ExportDomain {
  Address agent;
  uint32_t subAgentId;
  uint32_t id;  // the observation domain id / source id sent
  bool used;
  uint32_t messages;     // sent so far; NetFlow version 9 numbers them
  uint32_t dataRecords;  // sent so far; IPFIX numbers messages by them
  uint32_t messagesSinceTemplates;
  int64_t templatesSentMicros;  // monotonic clock
  uint64_t lastUse;
};

// The observation domain id of an agent's sub-agent. All records leave
// from one exporter address, so the domain alone must keep agents apart:
// the sub-agent id alone would put every agent's sub-agent 0 together.
// The id is a 32-bit FNV-1a hash of the agent address and the sub-agent
// id, the same in every run and every worker; 0 (no domain) becomes 1.
uint32_t observationDomainId(const Address& agent, uint32_t subAgentId);

class ExportDomains {
 public:
  static constexpr size_t kWays = 4;
  static constexpr size_t kSets = 256;  // 1024 domains

  // The domain of the agent's sub-agent. A new one takes a free slot of
  // its set, or the one used longest ago (that domain starts afresh when
  // it comes back: templates first, sequence numbers from 0).
  ExportDomain& find(const Address& agent, uint32_t subAgentId);

 private:
  std::array<ExportDomain, kSets * kWays> slots_{};
  uint64_t uses_ = 0;
};
