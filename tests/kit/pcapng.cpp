/*
 * Builds network frames from the inside out and stores them in an in-memory pcapng file. A payload
 * usually passes through udpSegment, then ipv4Packet or ipv6Packet, then one of the link-layer
 * builders, and the result goes to a packet method of PcapngWriter. Those methods assemble a block
 * body and hand it to block, which pads it and frames it through rawBlock. The writer's integers
 * follow swapped_, which section sets for all blocks after it, while IP and UDP fields are
 * big-endian regardless. An interface block should precede the packets that refer to it.
 */
#include "kit/pcapng.h"

namespace frames {

namespace {

using Bytes = std::vector<uint8_t>;

void putBe16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void putBe32(Bytes& b, uint32_t v) {
  putBe16(b, static_cast<uint16_t>(v >> 16));
  putBe16(b, static_cast<uint16_t>(v));
}

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Ones' complement sum over 16-bit words; the checksum field must hold 0 when this runs. An odd
// last byte would be left out of the sum.
uint16_t ipv4Checksum(const Bytes& header) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < header.size(); i += 2) sum += (header[i] << 8) | header[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

std::array<uint8_t, 16> docIPv6(uint8_t n) { return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n}; }

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  append(r, b);
  return r;
}

Bytes udpSegment(const Bytes& payload, uint16_t srcPort, uint16_t dstPort, std::optional<uint16_t> udpLength) {
  Bytes b;
  putBe16(b, srcPort);
  putBe16(b, dstPort);
  // The override lets the header disagree with the data; otherwise a 4-byte payload gives 12.
  putBe16(b, udpLength ? *udpLength : static_cast<uint16_t>(8 + payload.size()));
  // In UDP over IPv4 a zero checksum means that none was computed.
  putBe16(b, 0);
  append(b, payload);
  return b;
}

Bytes ipv4Packet(const IPv4Fields& f, const Bytes& payload) {
  // Options are not padded here, so their size must already be a multiple of 4 for the length
  // nibble to be exact: 4 option bytes give 24 / 4 = 6, first byte 0x46.
  size_t headerLength = 20 + f.options.size();
  Bytes h = {static_cast<uint8_t>(0x40 | (headerLength / 4)), 0};
  putBe16(h, static_cast<uint16_t>(headerLength + payload.size()));
  putBe16(h, f.identification);
  putBe16(h, f.fragmentWord);
  h.push_back(64);
  h.push_back(f.protocol);
  putBe16(h, 0);
  h.insert(h.end(), f.src.begin(), f.src.end());
  h.insert(h.end(), f.dst.begin(), f.dst.end());
  append(h, f.options);
  // Runs after the options are in and before the payload is, since the IPv4 checksum covers the
  // header only.
  uint16_t sum = ipv4Checksum(h);
  h[10] = static_cast<uint8_t>(sum >> 8);
  h[11] = static_cast<uint8_t>(sum);
  append(h, payload);
  return h;
}

IPv6Extension ipv6OptionsHeader(uint8_t type, uint32_t totalLength) {
  // One byte short because ipv6Packet writes the next-header byte. totalLength must be a multiple
  // of 8 and at least 8: 16 gives 15 bytes here and a length byte of 1.
  Bytes rest(totalLength - 1, 0);  // zero bytes are Pad1 options
  rest[0] = static_cast<uint8_t>(totalLength / 8 - 1);
  return {type, rest};
}

IPv6Extension ipv6FragmentHeader(uint16_t offsetUnits, bool more, uint32_t identification) {
  Bytes rest = {0};
  // The offset sits above two reserved bits and the more flag: 185 units with more set give
  // 0x05C9.
  putBe16(rest, static_cast<uint16_t>((offsetUnits << 3) | (more ? 1 : 0)));
  putBe32(rest, identification);
  return {44, rest};
}

IPv6Extension ipv6AuthenticationHeader(uint32_t totalLength) {
  Bytes rest(totalLength - 1, 0);
  // This header counts 4-byte words minus 2, not 8-byte units: a total of 24 gives 4. totalLength
  // must be a multiple of 4, at least 8.
  rest[0] = static_cast<uint8_t>(totalLength / 4 - 2);
  return {51, rest};
}

Bytes ipv6Packet(const IPv6Fields& f, const Bytes& payload) {
  Bytes chain;
  for (size_t i = 0; i < f.extensions.size(); ++i) {
    // Each header names the one after it and the last names the protocol. With extensions 0 and 44
    // before UDP, the fixed header says 0, the first extension 44 and the second 17.
    chain.push_back(i + 1 < f.extensions.size() ? f.extensions[i + 1].type : f.protocol);
    append(chain, f.extensions[i].rest);
  }
  append(chain, payload);
  Bytes h = {0x60, 0, 0, 0};
  // The length field covers extensions and payload but not the fixed 40 bytes, so the chain has to
  // be complete first.
  putBe16(h, static_cast<uint16_t>(chain.size()));
  h.push_back(f.extensions.empty() ? f.protocol : f.extensions[0].type);
  h.push_back(64);
  h.insert(h.end(), f.src.begin(), f.src.end());
  h.insert(h.end(), f.dst.begin(), f.dst.end());
  append(h, chain);
  return h;
}

Bytes ethernetFrame(uint16_t etherType, const Bytes& payload, const std::vector<VlanTag>& tags) {
  Bytes b = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
  for (const VlanTag& t : tags) {
    putBe16(b, t.tpid);
    putBe16(b, t.tci);
  }
  putBe16(b, etherType);
  append(b, payload);
  return b;
}

Bytes linuxCookedV1(uint16_t protocol, const Bytes& payload) {
  Bytes b;
  putBe16(b, 0);  // packet type: to us
  putBe16(b, 1);  // ARPHRD_ETHER
  // Six address bytes count, though the field takes eight; the last two are filler. The header
  // comes to 16 bytes.
  putBe16(b, 6);
  append(b, {0x02, 0, 0, 0, 0, 1, 0, 0});
  putBe16(b, protocol);
  append(b, payload);
  return b;
}

Bytes linuxCookedV2(uint16_t protocol, const Bytes& payload) {
  Bytes b;
  // Version 2 moves the protocol to the front and adds the interface index, for a 20-byte header.
  putBe16(b, protocol);
  putBe16(b, 0);
  putBe32(b, 1);  // interface index
  putBe16(b, 1);  // ARPHRD_ETHER
  b.push_back(0);
  b.push_back(6);
  append(b, {0x02, 0, 0, 0, 0, 1, 0, 0});
  append(b, payload);
  return b;
}

Bytes bsdLoopback(uint32_t family, const Bytes& payload, bool bigEndian) {
  Bytes b;
  if (bigEndian) {
    putBe32(b, family);
  } else {
    // Least significant byte first: family 2 becomes 02 00 00 00, against 00 00 00 02 in the other
    // branch.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(family >> (8 * i)));
  }
  append(b, payload);
  return b;
}

void PcapngWriter::put16(std::string& out, uint16_t v) const {
  if (swapped_) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  out.append(reinterpret_cast<const char*>(&v), 2);
}

void PcapngWriter::put32(std::string& out, uint32_t v) const {
  if (swapped_) v = __builtin_bswap32(v);
  out.append(reinterpret_cast<const char*>(&v), 4);
}

PcapngWriter& PcapngWriter::rawBlock(uint32_t type, uint32_t leadingLength, const Bytes& body,
                                     uint32_t trailingLength) {
  put32(file_, type);
  put32(file_, leadingLength);
  file_.append(body.begin(), body.end());
  put32(file_, trailingLength);
  return *this;
}

PcapngWriter& PcapngWriter::block(uint32_t type, const Bytes& body) {
  Bytes padded = body;
  // Rounds up to a multiple of 4, so 5 body bytes become 8. The length then adds 12 for the type
  // and the two length fields, 20 in all.
  padded.resize((body.size() + 3) & ~size_t{3}, 0);
  uint32_t length = static_cast<uint32_t>(12 + padded.size());
  return rawBlock(type, length, padded, length);
}

PcapngWriter& PcapngWriter::section(bool swapped, uint16_t major) {
  // Must be set before anything is written: the byte-order magic below tells the reader the order
  // of this whole section.
  swapped_ = swapped;
  std::string body;
  put32(body, 0x1A2B3C4D);
  put16(body, major);
  put16(body, 0);
  put32(body, 0xFFFFFFFF);  // section length unknown
  put32(body, 0xFFFFFFFF);
  // This type reads the same in both byte orders, so a reader can recognise a section before it
  // knows the order.
  return block(0x0A0D0D0A, Bytes(body.begin(), body.end()));
}

PcapngWriter& PcapngWriter::interface(const PcapngInterfaceFields& f) {
  std::string body;
  put16(body, f.linkType);
  put16(body, 0);
  put32(body, f.snaplen);
  // A comment option first, so that the reader must walk the options.
  put16(body, 1);
  // The option length leaves out padding: 5 for the text, while 8 bytes are appended to keep the
  // 4-byte alignment.
  put16(body, 5);
  body.append("lo-ng\0\0\0", 8);
  if (f.tsResolution) {
    put16(body, 9);
    put16(body, 1);
    body.push_back(static_cast<char>(*f.tsResolution));
    body.append(3, '\0');
  }
  if (f.tsOffset) {
    put16(body, 14);
    put16(body, 8);
    uint64_t v = static_cast<uint64_t>(*f.tsOffset);
    // A single 64-bit integer has its low half first in little-endian and its high half first in
    // big-endian, so the halves trade places with swapped_. This counts on a little-endian host.
    put32(body, swapped_ ? static_cast<uint32_t>(v >> 32) : static_cast<uint32_t>(v));
    put32(body, swapped_ ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v >> 32));
  }
  put32(body, 0);  // end of options
  return block(1, Bytes(body.begin(), body.end()));
}

PcapngWriter& PcapngWriter::enhancedPacket(uint32_t interfaceId, const Bytes& frame, uint64_t timestamp,
                                           std::optional<uint32_t> originalLength) {
  std::string body;
  put32(body, interfaceId);
  // Unlike the offset option, the timestamp is two separate 32-bit fields, high half first in
  // either byte order.
  put32(body, static_cast<uint32_t>(timestamp >> 32));
  put32(body, static_cast<uint32_t>(timestamp));
  put32(body, static_cast<uint32_t>(frame.size()));
  put32(body, originalLength ? *originalLength : static_cast<uint32_t>(frame.size()));
  body.append(frame.begin(), frame.end());
  // The options must start on a 4-byte boundary. The outer remainder turns 4 into 0, so a 6-byte
  // frame gets 2 bytes and an 8-byte frame none.
  body.append((4 - frame.size() % 4) % 4, '\0');
  // An epb_flags option (inbound), so the reader must skip options.
  put16(body, 2);
  put16(body, 4);
  put32(body, 1);
  put32(body, 0);
  return block(6, Bytes(body.begin(), body.end()));
}

PcapngWriter& PcapngWriter::simplePacket(const Bytes& frame, std::optional<uint32_t> originalLength) {
  std::string body;
  // This block type has no captured length, interface or timestamp, only the original length;
  // block adds the padding.
  put32(body, originalLength ? *originalLength : static_cast<uint32_t>(frame.size()));
  body.append(frame.begin(), frame.end());
  return block(3, Bytes(body.begin(), body.end()));
}

PcapngWriter& PcapngWriter::rawBytes(const Bytes& b) {
  file_.append(b.begin(), b.end());
  return *this;
}

}  // namespace frames
