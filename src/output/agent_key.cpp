#include "output/agent_key.h"

#include <charconv>

#include "output/ipv6_text.h"

size_t agentKey(const Address& agent, char* buf) {
  if (agent.type == kAddressIPv6) return static_cast<size_t>(writeIPv6Text(agent.bytes, buf) - buf);
  static constexpr uint8_t kUnknown[4] = {};
  const uint8_t* b = agent.type == kAddressUnknown ? kUnknown : agent.bytes;
  char* p = buf;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *p++ = '.';
    p = std::to_chars(p, p + 3, b[i]).ptr;
  }
  return static_cast<size_t>(p - buf);
}
