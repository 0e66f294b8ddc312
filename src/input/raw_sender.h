// -P: a datagram sent on with its agent's source address and port. The IP
// and UDP headers are written here and sent, followed by the datagram's
// bytes, through a raw socket (IPv4 with IP_HDRINCL, IPv6 with
// IPV6_HDRINCL), so that one socket serves every agent and every source
// port. The UDP checksum is computed for both families.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "decode/decode.h"

// The IPv6 header and the UDP header.
constexpr size_t kMaxRawHeaderBytes = 48;

// Where a datagram goes: family, address (network byte order) and port.
struct RawDestination {
  bool ipv6 = false;
  uint8_t address[16] = {};
  uint16_t port = 0;
};

// The 16-bit one's complement sum (RFC 1071) of the bytes added to `sum`,
// not yet folded; an odd last byte is summed as if followed by a zero.
uint64_t addOnesComplement(const uint8_t* bytes, size_t length, uint64_t sum);
// The sum folded to 16 bits and complemented.
uint16_t foldChecksum(uint64_t sum);

// Writes the IP and UDP headers of the payload from `source`/`sourcePort`
// into `out` (kMaxRawHeaderBytes at least); returns their length, or 0
// when the source is not of the destination's family or the payload is
// too long for the headers' length fields.
size_t writeUdpHeaders(uint8_t* out, const Address& source, uint16_t sourcePort, const RawDestination& to,
                       const uint8_t* payload, uint32_t length);

// A raw socket for sending packets with their own headers, connected to
// the destination when it can be (the socket address is written to
// `address`). -1 with errno set when the socket cannot be had (EPERM
// without CAP_NET_RAW).
int openRawSocket(const RawDestination& to, sockaddr_storage* address, socklen_t* addressLength, bool* connected);
