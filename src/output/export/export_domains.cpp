#include "output/export/export_domains.h"

#include <cstring>

namespace {

constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

size_t addressLength(const Address& a) {
  switch (a.type) {
    case kAddressIPv4: return 4;
    case kAddressIPv6: return 16;
  }
  return 0;
}

uint32_t fnv1a(uint32_t hash, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

bool sameAgent(const ExportDomain& d, const Address& agent, uint32_t subAgentId) {
  return d.subAgentId == subAgentId && d.agent.type == agent.type &&
         std::memcmp(d.agent.bytes, agent.bytes, addressLength(agent)) == 0;
}

}  // namespace

uint32_t observationDomainId(const Address& agent, uint32_t subAgentId) {
  const uint8_t type = static_cast<uint8_t>(agent.type);
  const uint8_t sub[4] = {static_cast<uint8_t>(subAgentId >> 24), static_cast<uint8_t>(subAgentId >> 16),
                          static_cast<uint8_t>(subAgentId >> 8), static_cast<uint8_t>(subAgentId)};
  uint32_t hash = fnv1a(kFnvOffsetBasis, &type, 1);
  hash = fnv1a(hash, agent.bytes, addressLength(agent));
  hash = fnv1a(hash, sub, sizeof sub);
  return hash != 0 ? hash : 1;
}

ExportDomain& ExportDomains::find(const Address& agent, uint32_t subAgentId) {
  const uint32_t id = observationDomainId(agent, subAgentId);
  ExportDomain* set = &slots_[(id % kSets) * kWays];
  ExportDomain* victim = set;
  for (size_t i = 0; i < kWays; ++i) {
    ExportDomain& d = set[i];
    if (d.used && sameAgent(d, agent, subAgentId)) {
      d.lastUse = ++uses_;
      return d;
    }
    if (!d.used || (victim->used && d.lastUse < victim->lastUse)) victim = &d;
  }
  ExportDomain& d = *victim;
  d = ExportDomain{};
  d.agent = Address{agent.type, {}};
  std::memcpy(d.agent.bytes, agent.bytes, addressLength(agent));
  d.subAgentId = subAgentId;
  d.id = id;
  d.used = true;
  d.lastUse = ++uses_;
  return d;
}
