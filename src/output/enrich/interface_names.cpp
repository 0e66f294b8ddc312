#include "output/enrich/interface_names.h"

#include <cstring>

namespace {

bool sameAgent(const Address& a, const Address& b) {
  return a.type == b.type && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

uint32_t slotOf(uint32_t ifIndex, size_t slots) {
  return static_cast<uint32_t>((ifIndex * 2654435761u) & (slots - 1));
}

}  // namespace

InterfaceNames::InterfaceNames() : names_(new Name[kAgents * kNamesPerAgent]) {}

int InterfaceNames::findAgent(const Address& agent, uint32_t subAgent) {
  if (lastValid_ && lastSubAgent_ == subAgent && sameAgent(lastAgent_, agent)) return lastIndex_;
  int found = -1;
  for (size_t i = 0; i < agentCount_; ++i) {
    if (agents_[i].subAgent == subAgent && sameAgent(agents_[i].address, agent)) {
      found = static_cast<int>(i);
      break;
    }
  }
  lastAgent_ = agent;
  lastSubAgent_ = subAgent;
  lastIndex_ = found;
  lastValid_ = true;
  return found;
}

// A free place, or the oldest agent's, emptied for the new one.
int InterfaceNames::claimAgent(const Address& agent, uint32_t subAgent) {
  size_t i = agentCount_;
  if (agentCount_ < kAgents) {
    ++agentCount_;
  } else {
    i = nextEvicted_;
    nextEvicted_ = (nextEvicted_ + 1) % kAgents;
  }
  agents_[i] = Agent{agent, subAgent, 0};
  Name* names = &names_[i * kNamesPerAgent];
  for (size_t n = 0; n < kNamesPerAgent; ++n) names[n].used = 0;
  lastValid_ = false;
  return static_cast<int>(i);
}

// The slot holding ifIndex; for an insert, else the free slot where it
// would go. Null when it is not there (or, for an insert, no slot is free).
InterfaceNames::Name* InterfaceNames::slot(int agent, uint32_t ifIndex, bool forInsert) {
  Name* names = &names_[static_cast<size_t>(agent) * kNamesPerAgent];
  uint32_t s = slotOf(ifIndex, kNamesPerAgent);
  for (size_t probe = 0; probe < kNamesPerAgent; ++probe) {
    Name& n = names[s];
    if (!n.used) return forInsert ? &n : nullptr;
    if (n.ifIndex == ifIndex) return &n;
    s = (s + 1) & (kNamesPerAgent - 1);
  }
  return nullptr;
}

void InterfaceNames::learn(const Address& agent, uint32_t subAgent, uint32_t ifIndex, std::string_view name) {
  int a = findAgent(agent, subAgent);
  if (a < 0) a = claimAgent(agent, subAgent);
  Name* n = slot(a, ifIndex, true);
  if (!n) return;
  if (!n->used) ++agents_[a].names;
  size_t length = name.size() < kNameBytes ? name.size() : kNameBytes;
  n->ifIndex = ifIndex;
  n->used = 1;
  n->length = static_cast<uint8_t>(length);
  std::memcpy(n->text, name.data(), length);
}

std::string_view InterfaceNames::find(const Address& agent, uint32_t subAgent, uint32_t ifIndex) {
  if (agentCount_ == 0) return {};
  int a = findAgent(agent, subAgent);
  if (a < 0 || agents_[a].names == 0) return {};
  const Name* n = slot(a, ifIndex, false);
  return n ? std::string_view(n->text, n->length) : std::string_view();
}

void InterfaceNames::learnPortName(const SampleRecord& r) {
  if (r.portName.length == 0) return;
  uint32_t ifIndex = r.interfaceCounters.ifIndex;
  if (!r.interfaceCounters.present) {
    if (r.sample.sourceIdClass != 0) return;
    ifIndex = r.sample.sourceIdIndex;
  }
  learn(r.datagram.agent, r.datagram.agentSubId, ifIndex,
        std::string_view(reinterpret_cast<const char*>(r.portName.name), r.portName.length));
}
