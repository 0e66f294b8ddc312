// IPv6 addresses in their short text form (RFC 5952 and inet_ntop's own
// rules), written without the printf that inet_ntop goes through.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kIPv6TextRoom = 45;  // INET6_ADDRSTRLEN without the NUL

// Lowercase hex groups without leading zeros, the longest run of two or
// more zero groups (the first of equal runs) as "::", and the IPv4 forms
// "::ffff:a.b.c.d" and "::a.b.c.d" where inet_ntop writes them. Returns
// the end of the text written at `out` (no NUL).
char* writeIPv6Text(const uint8_t bytes[16], char* out);
