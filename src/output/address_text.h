// Addresses in their short text form, as inet_ntop writes them (RFC 5952
// for IPv6), without the printf that inet_ntop goes through: the JSON
// lines' addresses and the Kafka keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/decode.h"

constexpr size_t kIPv6TextRoom = 45;  // INET6_ADDRSTRLEN without the NUL

// Dotted decimal. Returns the end of the text written at `out` (no NUL);
// `out` holds 16 bytes, all of which may be written.
char* writeIPv4Text(const uint8_t bytes[4], char* out);
// Lowercase hex groups without leading zeros, the longest run of two or
// more zero groups (the first of equal runs) as "::", and the IPv4 forms
// "::ffff:a.b.c.d" and "::a.b.c.d" where inet_ntop writes them. Returns
// the end of the text written at `out` (no NUL).
char* writeIPv6Text(const uint8_t bytes[16], char* out);
// Either, by the address's type; "0.0.0.0" for an address of unknown
// type. `out` holds kIPv6TextRoom bytes.
char* writeShortAddressText(const Address& a, char* out);
