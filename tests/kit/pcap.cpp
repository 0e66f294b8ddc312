/*
 * Builds a classic pcap file in memory and can wrap a payload in Ethernet, IPv4 and UDP headers.
 * The constructor emits the 24-byte file header, and later calls append records behind it, each
 * returning the writer so that calls chain. Header integers go through put32 and put16, which
 * apply the chosen byte order; frame bytes are copied unchanged.
 */
#include "kit/pcap.h"

std::vector<uint8_t> ethernetIPv4Udp(const std::vector<uint8_t>& payload, std::array<uint8_t, 4> src,
                                     std::array<uint8_t, 4> dst, uint16_t srcPort, uint16_t dstPort) {
  std::vector<uint8_t> f = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
  // Both lengths are 16 bits wide, so the payload may hold at most 65507 bytes before this one
  // wraps.
  uint16_t ipLength = static_cast<uint16_t>(20 + 8 + payload.size());
  uint16_t udpLength = static_cast<uint16_t>(8 + payload.size());
  std::vector<uint8_t> ip = {0x45, 0, static_cast<uint8_t>(ipLength >> 8), static_cast<uint8_t>(ipLength),
                             0, 0, 0x40, 0, 64, 17, 0, 0,
                             src[0], src[1], src[2], src[3], dst[0], dst[1], dst[2], dst[3]};
  // The checksum bytes must still be 0 while summing. Carries are folded back into 16 bits
  // (0x1FFFE becomes 0xFFFF) before the complement is stored.
  uint32_t sum = 0;
  for (size_t i = 0; i < ip.size(); i += 2) sum += (ip[i] << 8) | ip[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  ip[10] = static_cast<uint8_t>(~sum >> 8);
  ip[11] = static_cast<uint8_t>(~sum);
  f.insert(f.end(), ip.begin(), ip.end());
  std::vector<uint8_t> udp = {static_cast<uint8_t>(srcPort >> 8), static_cast<uint8_t>(srcPort),
                              static_cast<uint8_t>(dstPort >> 8), static_cast<uint8_t>(dstPort),
                              static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength), 0, 0};
  f.insert(f.end(), udp.begin(), udp.end());
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

PcapWriter::PcapWriter(PcapOptions o) : o_(o) {
  put32(o_.magic);
  put16(2);
  put16(4);
  put32(0);
  put32(0);
  put32(o_.snaplen);
  put32(o_.linktype);
}

void PcapWriter::put32(uint32_t v) {
  // The bytes are appended in host order, so the swap yields the opposite one. The magic passes
  // through here too, which is how a reader detects the order.
  if (o_.swapped) v = __builtin_bswap32(v);
  file_.append(reinterpret_cast<const char*>(&v), 4);
}

void PcapWriter::put16(uint16_t v) {
  if (o_.swapped) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  file_.append(reinterpret_cast<const char*>(&v), 2);
}

PcapWriter& PcapWriter::record(const std::vector<uint8_t>& frame, uint32_t tsSec,
                               std::optional<uint32_t> wireLength, uint32_t tsUsec) {
  put32(tsSec);
  put32(tsUsec);
  put32(static_cast<uint32_t>(frame.size()));
  // A wireLength above the frame size describes a frame that was cut short at capture.
  put32(wireLength ? *wireLength : static_cast<uint32_t>(frame.size()));
  file_.append(static_cast<size_t>(o_.pad), '\0');
  file_.append(frame.begin(), frame.end());
  return *this;
}

PcapWriter& PcapWriter::datagram(const Xdr& d, uint32_t tsSec) {
  if (o_.linktype == 1) return record(ethernetIPv4Udp(d.data()), tsSec);
  return record(d.data(), tsSec);
}

PcapWriter& PcapWriter::recordHeaderOnly(uint32_t capturedLength, uint32_t wireLength, uint32_t tsSec) {
  put32(tsSec);
  put32(0);
  put32(capturedLength);
  put32(wireLength);
  // No frame bytes follow, so a reader takes whatever is appended next, such as rawBytes, as the
  // captured data.
  file_.append(static_cast<size_t>(o_.pad), '\0');
  return *this;
}

PcapWriter& PcapWriter::rawBytes(const std::vector<uint8_t>& b) {
  file_.append(b.begin(), b.end());
  return *this;
}
