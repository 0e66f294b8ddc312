// An address from the wire: IPv4, IPv6 or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Address type 0 is unknown (no bytes), 1 is IPv4 (first 4 bytes used),
// 2 is IPv6.
struct Address {
  uint32_t type;
  uint8_t bytes[16];
};
constexpr uint32_t kAddressUnknown = 0;
constexpr uint32_t kAddressIPv4 = 1;
constexpr uint32_t kAddressIPv6 = 2;
// An address of `type` from its n bytes (4 or 16) on the wire.
inline void storeAddress(Address& a, uint32_t type, const uint8_t* bytes, size_t n) {
  a.type = type;
  std::memcpy(a.bytes, bytes, n);
}
