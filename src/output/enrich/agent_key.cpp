#include "output/enrich/agent_key.h"

#include "decode/address_text.h"

size_t agentKey(const Address& agent, char* buf) {
  static_assert(kAgentKeyCapacity >= kIPv6TextRoom);
  return static_cast<size_t>(writeShortAddressText(agent, buf) - buf);
}
