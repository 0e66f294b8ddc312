// The interface names that agents send in their counter samples (the
// port name block, 0:1005), by agent and ifIndex, so that flow samples of
// the same agent can name their input and output interfaces: the one
// place where every output that names interfaces learns and finds them. Storage is
// fixed at construction: a bounded number of agents, each with a bounded
// table of names; a new agent beyond the bound takes the place of the
// oldest one, a new ifIndex beyond an agent's bound is not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "decode/decode.h"

class InterfaceNames {
 public:
  static constexpr size_t kAgents = 64;
  static constexpr size_t kNamesPerAgent = 256;  // a power of two
  static constexpr size_t kNameBytes = 63;       // longer names are cut

  InterfaceNames();

  // From a counter sample handed over: its port name belongs to the
  // interface of its generic interface block or, without one, to the
  // interface its source id names.
  void learnPortName(const SampleRecord& counterSample);
  // The names of a flow or discard sample's input and output interfaces,
  // each empty when the port is not a single interface or has no name.
  std::string_view inputName(const SampleRecord& sample) {
    return portName(sample, sample.sample.inputPortFormat, sample.sample.inputPort);
  }
  std::string_view outputName(const SampleRecord& sample) {
    return portName(sample, sample.sample.outputPortFormat, sample.sample.outputPort);
  }

  void learn(const Address& agent, uint32_t subAgent, uint32_t ifIndex, std::string_view name);
  // The name of the agent's interface, or an empty view.
  std::string_view find(const Address& agent, uint32_t subAgent, uint32_t ifIndex);

 private:
  struct Name {
    uint32_t ifIndex;
    uint8_t used;
    uint8_t length;
    char text[kNameBytes];
  };
  struct Agent {
    Address address;
    uint32_t subAgent;
    uint32_t names;
  };

  std::string_view portName(const SampleRecord& sample, uint32_t format, uint32_t ifIndex) {
    return format == 0 ? find(sample.datagram.agent, sample.datagram.agentSubId, ifIndex) : std::string_view();
  }
  int findAgent(const Address& agent, uint32_t subAgent);
  int claimAgent(const Address& agent, uint32_t subAgent);
  Name* slot(int agent, uint32_t ifIndex, bool forInsert);

  Agent agents_[kAgents];
  size_t agentCount_ = 0;
  size_t nextEvicted_ = 0;
  // The names of agent i are at names_[i * kNamesPerAgent]; allocated once
  // and left untouched until an agent claims its part.
  std::unique_ptr<Name[]> names_;
  // The last agent looked up, since consecutive samples mostly share one.
  Address lastAgent_{};
  uint32_t lastSubAgent_ = 0;
  int lastIndex_ = -1;
  bool lastValid_ = false;
};
