#include "input/raw_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/big_endian.h"

namespace {

constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kHopLimit = 64;
constexpr size_t kIPv4HeaderBytes = 20;
constexpr size_t kIPv6HeaderBytes = 40;
constexpr size_t kUdpHeaderBytes = 8;

// The UDP header, its checksum over the pseudo-header (given as its sum),
// the header itself and the payload. A checksum that comes out 0 is sent
// as 0xFFFF, as 0 would mean "none".
void writeUdpHeader(uint8_t* udp, uint16_t sourcePort, uint16_t destinationPort, uint32_t udpLength,
                    uint64_t pseudoHeaderSum, const uint8_t* payload, uint32_t length) {
  store16(udp, sourcePort);
  store16(udp + 2, destinationPort);
  store16(udp + 4, udpLength);
  store16(udp + 6, 0);
  uint64_t sum = addOnesComplement(udp, kUdpHeaderBytes, pseudoHeaderSum);
  sum = addOnesComplement(payload, length, sum);
  uint16_t checksum = foldChecksum(sum);
  store16(udp + 6, checksum == 0 ? 0xFFFF : checksum);
}

size_t writeIPv4Headers(uint8_t* out, const uint8_t* source, uint16_t sourcePort, const RawDestination& to,
                        const uint8_t* payload, uint32_t length) {
  const uint32_t total = kIPv4HeaderBytes + kUdpHeaderBytes + length;
  if (total > 0xFFFF) return 0;
  std::memset(out, 0, kIPv4HeaderBytes);
  out[0] = 0x45;  // version 4, five words of header
  store16(out + 2, total);
  // Identification 0: the kernel chooses one. Flags 0: the packet may be
  // fragmented on the way.
  out[8] = kHopLimit;
  out[9] = kProtocolUdp;
  std::memcpy(out + 12, source, 4);
  std::memcpy(out + 16, to.address, 4);
  store16(out + 10, foldChecksum(addOnesComplement(out, kIPv4HeaderBytes, 0)));
  uint8_t pseudo[12] = {};
  std::memcpy(pseudo, source, 4);
  std::memcpy(pseudo + 4, to.address, 4);
  pseudo[9] = kProtocolUdp;
  store16(pseudo + 10, kUdpHeaderBytes + length);
  writeUdpHeader(out + kIPv4HeaderBytes, sourcePort, to.port, kUdpHeaderBytes + length,
                 addOnesComplement(pseudo, sizeof pseudo, 0), payload, length);
  return kIPv4HeaderBytes + kUdpHeaderBytes;
}

size_t writeIPv6Headers(uint8_t* out, const uint8_t* source, uint16_t sourcePort, const RawDestination& to,
                        const uint8_t* payload, uint32_t length) {
  const uint32_t udpLength = kUdpHeaderBytes + length;
  if (udpLength > 0xFFFF) return 0;
  std::memset(out, 0, kIPv6HeaderBytes);
  out[0] = 0x60;  // version 6, traffic class and flow label 0
  store16(out + 4, udpLength);
  out[6] = kProtocolUdp;
  out[7] = kHopLimit;
  std::memcpy(out + 8, source, 16);
  std::memcpy(out + 24, to.address, 16);
  // The pseudo-header of RFC 8200: both addresses, the upper-layer length
  // in 32 bits, three zero bytes and the next header.
  uint8_t tail[8] = {};
  store16(tail + 2, udpLength);
  tail[7] = kProtocolUdp;
  uint64_t pseudoSum = addOnesComplement(out + 8, 32, 0);
  pseudoSum = addOnesComplement(tail, sizeof tail, pseudoSum);
  writeUdpHeader(out + kIPv6HeaderBytes, sourcePort, to.port, udpLength, pseudoSum, payload, length);
  return kIPv6HeaderBytes + kUdpHeaderBytes;
}

}  // namespace

uint64_t addOnesComplement(const uint8_t* bytes, size_t length, uint64_t sum) {
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1];
  if (i < length) sum += static_cast<uint32_t>(bytes[i]) << 8;
  return sum;
}

uint16_t foldChecksum(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

size_t writeUdpHeaders(uint8_t* out, const Address& source, uint16_t sourcePort, const RawDestination& to,
                       const uint8_t* payload, uint32_t length) {
  if (to.ipv6) {
    if (source.type != kAddressIPv6) return 0;
    return writeIPv6Headers(out, source.bytes, sourcePort, to, payload, length);
  }
  if (source.type != kAddressIPv4) return 0;
  return writeIPv4Headers(out, source.bytes, sourcePort, to, payload, length);
}

int openRawSocket(const RawDestination& to, sockaddr_storage* address, socklen_t* addressLength, bool* connected) {
  // IPPROTO_RAW: the packets carry their own headers, and the socket
  // receives nothing.
  int fd = socket(to.ipv6 ? AF_INET6 : AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (fd < 0) return -1;
  const int on = 1;
  const bool headerIncluded = to.ipv6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_HDRINCL, &on, sizeof on) == 0
                                      : setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) == 0;
  if (!headerIncluded) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  *address = {};
  // A raw socket address has no port (IPv6 would read it as the protocol).
  if (to.ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(*address);
    in6.sin6_family = AF_INET6;
    std::memcpy(&in6.sin6_addr, to.address, 16);
    *addressLength = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(*address);
    in4.sin_family = AF_INET;
    std::memcpy(&in4.sin_addr, to.address, 4);
    *addressLength = sizeof in4;
  }
  *connected = connect(fd, reinterpret_cast<const sockaddr*>(address), *addressLength) == 0;
  return fd;
}
