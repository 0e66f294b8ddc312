// The Kafka message key of an agent's lines.
#pragma once

#include <cstddef>

#include "decode/decode.h"

constexpr size_t kAgentKeyCapacity = 46;  // INET6_ADDRSTRLEN

// Dotted decimal for IPv4, the shortest IPv6 text (as inet_ntop writes
// it), 0.0.0.0 for an unknown address. Returns its length; `buf` holds
// kAgentKeyCapacity.
size_t agentKey(const Address& agent, char* buf);
