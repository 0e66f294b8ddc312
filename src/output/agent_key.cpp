#include "output/agent_key.h"

#include <arpa/inet.h>

#include <cstring>

size_t agentKey(const Address& agent, char* buf) {
  const int family = agent.type == kAddressIPv6 ? AF_INET6 : AF_INET;
  static constexpr uint8_t kUnknown[4] = {};
  const void* bytes = agent.type == kAddressUnknown ? kUnknown : agent.bytes;
  if (!inet_ntop(family, bytes, buf, kAgentKeyCapacity)) buf[0] = '\0';
  return std::strlen(buf);
}
