// The text of an address, in both of its forms: the long form of the text
// dump and the statistics (every IPv6 group in four digits), and the short
// form as inet_ntop writes it (RFC 5952 for IPv6), without the printf that
// inet_ntop goes through, of the JSON lines' addresses and the Kafka keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/address.h"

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

// "%u.%u.%u.%u" for type 1, "0.0.0.0" for type 0 (unknown), otherwise
// eight groups of four hex digits. buf holds at least 40 bytes.
char* addressToText(const Address& a, char* buf);
// The sender of a datagram: dotted decimal for IPv4 and IPv4-mapped IPv6
// senders, the eight-group form for any other IPv6 sender.
char* sourceToText(const Address& a, char* buf);
// The texts of addressToText and sourceToText without their NUL, at out
// (room for 39 bytes); each returns the end of its text.
char* writeAddressText(const Address& a, char* out);
char* writeSourceText(const Address& a, char* out);
constexpr size_t kAddressTextRoom = 39;
