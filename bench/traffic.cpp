/*
 * Builds synthetic sFlow datagrams from a seeded random engine. Each call of next() takes the
 * following agent in turn, advances its uptime and sequence numbers, builds the flow and counter
 * samples for the chosen kind, and wraps them in a datagram header. A flow sample carries the
 * start of an invented Ethernet frame plus switch, router and gateway records, the last two only
 * on some. All random choices draw from the one engine, so adding, removing or reordering a draw
 * changes everything generated after it.
 */
#include "traffic.h"

#include <cstring>
#include <initializer_list>

#include "kit/sflow.h"

namespace {

constexpr uint32_t kSnapLength = 128;  // header bytes an agent keeps
constexpr uint32_t kFcsLength = 4;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

// The lengths of these tables are repeated as literals where they are indexed (pick(6), pick(8), %
// 4), so a change of length must be made there too.
constexpr uint32_t kVlans[] = {1, 10, 20, 100, 200, 300};
constexpr uint16_t kServerPorts[] = {443, 80, 53, 22, 123, 8080, 3306, 6379};
// Repeated entries act as weights: ACK and PSH+ACK take four of the eight places, and SYN,
// SYN+ACK, FIN+ACK and RST one each.
constexpr uint8_t kTcpFlags[] = {0x10, 0x18, 0x10, 0x18, 0x02, 0x12, 0x11, 0x04};
constexpr uint32_t kSamplingRates[] = {512, 1024, 2048, 4096};

void append(std::vector<uint8_t>& f, std::initializer_list<uint8_t> bytes) {
  f.insert(f.end(), bytes.begin(), bytes.end());
}

// Big-endian; bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& f, uint32_t v) {
  f.push_back(static_cast<uint8_t>(v >> 8));
  f.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& f, uint32_t v) {
  put16(f, v >> 16);
  put16(f, v & 0xFFFF);
}

// The one's complement sum of the ten header words, whose checksum field must still be zero.
// Folding is a loop because adding the carry can carry again: 0x2FFFE becomes 0x10000, then 1, and
// the result is 0xFFFE.
uint16_t ipv4Checksum(const uint8_t* header) {
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += (uint32_t{header[i]} << 8) | header[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Copies the bit pattern instead of converting the value, so 0.5f becomes 0x3F000000.
uint32_t floatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

// `agents` must not be zero, since next() takes a remainder by it. Uptimes are in milliseconds and
// staggered by a second, so agent 3 starts at 3603000.
TrafficGenerator::TrafficGenerator(uint32_t seed, uint32_t agents) : rng_(seed), agents_(agents) {
  for (uint32_t i = 0; i < agents; ++i) agents_[i].uptime = 3600000 + i * 1000;
}

std::array<uint8_t, 4> TrafficGenerator::agentAddress(uint32_t index) const {
  return {10, 0, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(1 + (index & 0xFF))};
}

std::vector<uint8_t> TrafficGenerator::next() {
  uint32_t roll = pick(100);
  if (roll < 85) return next(DatagramKind::Flows);
  if (roll < 95) return next(DatagramKind::FlowsAndInterfaces);
  return next(DatagramKind::FlowsAndHost);
}

std::vector<uint8_t> TrafficGenerator::next(DatagramKind kind) {
  // Set before any sample is built, because the sampling rate and the host's name, UUID and MAC
  // are derived from it. With 16 agents the 17th datagram comes from agent 0 again.
  lastAgent_ = turn_++ % agents_.size();
  Agent& a = agents_[lastAgent_];
  a.uptime += 10 + pick(20);

  std::vector<Xdr> samples;
  uint32_t flows = kind == DatagramKind::Flows ? 5 : 3;
  for (uint32_t i = 0; i < flows; ++i) samples.push_back(flowSample(a));
  if (kind == DatagramKind::FlowsAndInterfaces) {
    samples.push_back(interfaceCounterSample(a));
    samples.push_back(interfaceCounterSample(a));
  } else if (kind == DatagramKind::FlowsAndHost) {
    samples.push_back(hostCounterSample(a));
  }
  lastSamples_ = static_cast<uint32_t>(samples.size());

  DatagramHeader h;
  h.agent = agentAddress(lastAgent_);
  h.sequence = ++a.sequence;
  h.uptime = a.uptime;
  return datagram(h, samples).data();
}

Xdr TrafficGenerator::flowSample(Agent& a) {
  FlowSampleFields f;
  f.sequence = ++a.flowSequence;
  f.sourceIndex = 1 + pick(48);
  // The rate hangs on the agent's index, so an agent keeps it for all its samples: agent 5 has
  // 1024.
  f.rate = kSamplingRates[lastAgent_ % 4];
  // The pool grows by one rate per sample, so sample 3 at rate 512 reports 1536; it wraps at 32
  // bits.
  f.pool = f.sequence * f.rate;
  f.input = f.sourceIndex;
  f.output = chance(90) ? 1 + pick(48) : 0x3FFFFFFF;

  uint32_t frameLength = 0;
  std::vector<Xdr> records;
  records.push_back(sampledHeaderRecord(frameLength));
  records.push_back(switchRecord());
  if (chance(50)) records.push_back(routerRecord());
  if (chance(20)) records.push_back(gatewayRecord());
  // The `::` is needed because the member function of the same name hides the kit's.
  return ::flowSample(f, records);
}

Xdr TrafficGenerator::sampledHeaderRecord(uint32_t& frameLength) {
  // Lengths without the FCS: 40% are 64 to 127 bytes, 40% are 1400 to 1514, and the rest 129 to
  // 1399.
  uint32_t roll = pick(100);
  if (roll < 40) {
    frameLength = 64 + pick(64);
  } else if (roll < 80) {
    frameLength = 1400 + pick(115);
  } else {
    frameLength = 129 + pick(1271);
  }
  std::vector<uint8_t> bytes = frame(frameLength);
  Xdr body;
  body.u32(1)  // Ethernet
      .u32(frameLength + kFcsLength)
      .u32(kFcsLength)
      .u32(static_cast<uint32_t>(bytes.size()))
      .bytes(bytes);
  return tagged(sflowTag(0, 1), body);
}

// The first bytes of an Ethernet frame of `frameLength` bytes (without
// the FCS): MACs, an 802.1Q tag on some, IPv4 or IPv6, TCP or UDP, payload.
std::vector<uint8_t> TrafficGenerator::frame(uint32_t frameLength) {
  std::vector<uint8_t> f;
  f.reserve(frameLength);
  uint32_t host = pick(1024);
  append(f, {0x00, 0x1b, 0x21, 0x3c, static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)});
  append(f, {0x52, 0x54, 0x00, 0x12, 0x34, static_cast<uint8_t>(pick(256))});
  if (chance(30)) {
    put16(f, 0x8100);
    // Priority fills the top three bits and the VLAN ID the low twelve: priority 5 on VLAN 100 is
    // 0xA064.
    put16(f, (pick(8) << 13) | kVlans[pick(6)]);
  }
  bool ipv6 = chance(25);
  put16(f, ipv6 ? 0x86DD : 0x0800);
  uint8_t protocol = chance(70) ? kTcp : kUdp;
  uint32_t transportLength = protocol == kTcp ? 20 : 8;
  uint32_t ipHeaderLength = ipv6 ? 40 : 20;
  uint32_t minimum = static_cast<uint32_t>(f.size()) + ipHeaderLength + transportLength;
  // Keeps the length subtractions below from wrapping: a tagged IPv6 TCP frame needs 18 + 40 + 20
  // = 78 bytes, but as few as 64 may be asked for.
  if (frameLength < minimum) frameLength = minimum;
  uint32_t ipLength = frameLength - static_cast<uint32_t>(f.size());
  if (ipv6) {
    appendIPv6(f, ipLength - ipHeaderLength, protocol);
  } else {
    appendIPv4(f, ipLength, protocol);
  }
  appendTransport(f, protocol, ipLength - ipHeaderLength);
  // Only the kept bytes are made, while the IP length describes the whole frame: an untagged
  // 1400-byte IPv4 frame keeps 128 bytes and says 1386.
  uint32_t kept = frameLength < kSnapLength ? frameLength : kSnapLength;
  while (f.size() < kept) f.push_back(static_cast<uint8_t>(rng_()));
  f.resize(kept);
  return f;
}

void TrafficGenerator::appendIPv4(std::vector<uint8_t>& f, uint32_t ipLength, uint8_t protocol) {
  size_t start = f.size();
  f.push_back(0x45);
  f.push_back(chance(80) ? 0 : 0xB8);
  put16(f, ipLength);
  put16(f, pick(65536));
  put16(f, 0x4000);
  f.push_back(static_cast<uint8_t>(chance(50) ? 64 - pick(8) : 128 - pick(16)));
  f.push_back(protocol);
  // Zero until the addresses are in place, because the checksum covers them; it is then patched in
  // at offsets 10 and 11 from `start`.
  put16(f, 0);
  append(f, {10, static_cast<uint8_t>(1 + pick(4)), static_cast<uint8_t>(pick(256)),
                    static_cast<uint8_t>(1 + pick(254))});
  if (chance(50)) {
    append(f, {198, 51, 100, static_cast<uint8_t>(1 + pick(254))});
  } else {
    append(f, {10, static_cast<uint8_t>(1 + pick(4)), static_cast<uint8_t>(pick(256)),
                      static_cast<uint8_t>(1 + pick(254))});
  }
  uint16_t sum = ipv4Checksum(f.data() + start);
  f[start + 10] = static_cast<uint8_t>(sum >> 8);
  f[start + 11] = static_cast<uint8_t>(sum);
}

void TrafficGenerator::appendIPv6(std::vector<uint8_t>& f, uint32_t payloadLength, uint8_t protocol) {
  // Version 6, then the traffic class, then a 20-bit flow label. The shift by 22 leaves the two
  // ECN bits zero, so a pick of 3 gives class 0x0C.
  put32(f, (6u << 28) | (pick(4) << 22) | pick(1 << 20));
  // Unlike the IPv4 total length, this leaves out the IP header itself.
  put16(f, payloadLength);
  f.push_back(protocol);
  f.push_back(64);
  // Source first, in 2001:db8:1::/48, then destination, in 2001:db8:2::/48.
  for (int side = 0; side < 2; ++side) {
    append(f, {0x20, 0x01, 0x0d, 0xb8, 0, static_cast<uint8_t>(side + 1), 0, 0, 0, 0, 0, 0, 0, 0});
    put16(f, 1 + pick(4096));
  }
}

// Writes exactly 20 bytes for TCP or 8 for UDP, which frame() counts on. Client ports run from
// 32768 to 60999, and the direction decides which port comes first.
void TrafficGenerator::appendTransport(std::vector<uint8_t>& f, uint8_t protocol, uint32_t length) {
  uint16_t server = kServerPorts[pick(8)];
  uint16_t client = static_cast<uint16_t>(32768 + pick(28232));
  bool toServer = chance(50);
  put16(f, toServer ? client : server);
  put16(f, toServer ? server : client);
  if (protocol == kTcp) {
    put32(f, static_cast<uint32_t>(rng_()));
    put32(f, static_cast<uint32_t>(rng_()));
    f.push_back(0x50);
    f.push_back(kTcpFlags[pick(8)]);
    put16(f, 0xFFFF - pick(4096));
    put16(f, pick(65536));
    put16(f, 0);
  } else {
    put16(f, length);
    put16(f, pick(65536));
  }
}

Xdr TrafficGenerator::switchRecord() {
  uint32_t vlan = kVlans[pick(6)];
  Xdr body;
  body.u32(vlan).u32(pick(8)).u32(chance(90) ? vlan : kVlans[pick(6)]).u32(pick(8));
  return tagged(sflowTag(0, 1001), body);
}

Xdr TrafficGenerator::routerRecord() {
  Xdr body;
  body.addr4(10, 0, 255, static_cast<uint8_t>(1 + pick(4))).u32(24).u32(16 + pick(17));
  return tagged(sflowTag(0, 1002), body);
}

// Counts precede their lists and must match them: `path` (2 to 4) AS numbers in the segment, then
// two communities, the first being 65000:100.
Xdr TrafficGenerator::gatewayRecord() {
  uint32_t path = 2 + pick(3);
  Xdr body;
  body.addr4(192, 0, 2, static_cast<uint8_t>(1 + pick(8))).u32(65000).u32(64496 + pick(16)).u32(64512 + pick(16));
  body.u32(1).u32(2).u32(path);  // one AS_SEQUENCE segment
  for (uint32_t i = 0; i < path; ++i) body.u32(64496 + pick(1000));
  body.u32(2).u32((65000u << 16) | 100).u32((65000u << 16) | (200 + pick(50)));
  body.u32(100);
  return tagged(sflowTag(0, 1003), body);
}

Xdr TrafficGenerator::interfaceCounterSample(Agent& a) {
  uint32_t ifIndex = 1 + pick(48);
  // Octet and packet totals are multiples of the uptime, so they advance with it without being
  // stored per interface; the 32-bit ones wrap.
  uint64_t scale = a.uptime;
  Xdr generic;
  generic.u32(ifIndex).u32(6).u64(10'000'000'000ULL).u32(1).u32(3);
  generic.u64(scale * 123457).u32(static_cast<uint32_t>(scale * 97)).u32(pick(5000)).u32(pick(500));
  generic.u32(pick(10)).u32(0).u32(pick(3));
  generic.u64(scale * 98765).u32(static_cast<uint32_t>(scale * 83)).u32(pick(5000)).u32(pick(500));
  generic.u32(pick(10)).u32(0).u32(0);
  Xdr ethernet;
  for (int i = 0; i < 13; ++i) ethernet.u32(chance(90) ? 0 : pick(20));
  return counterSample(++a.counterSequence, 0, ifIndex,
                       {tagged(sflowTag(0, 1), generic), tagged(sflowTag(0, 2), ethernet)});
}

Xdr TrafficGenerator::hostCounterSample(Agent& a) {
  Xdr description;
  description.str("web-" + std::to_string(lastAgent_) + ".example.net");
  // A 16-byte UUID derived from the agent's index, so it stays the same in every datagram: agent 2
  // has 0x20 to 0x2F.
  for (int i = 0; i < 16; ++i) description.u8(static_cast<uint8_t>(0x10 * lastAgent_ + i));
  description.u32(3).u32(2).str("6.1.0-13-amd64");

  Xdr adapters;
  adapters.u32(1).u32(2).u32(1).mac({0x52, 0x54, 0x00, 0x12, 0x34, static_cast<uint8_t>(lastAgent_)});

  // Uptime in seconds; the running totals below are scaled from it.
  uint32_t up = a.uptime / 1000;
  Xdr cpu;
  cpu.u32(floatBits(0.42f)).u32(floatBits(0.37f)).u32(floatBits(0.30f));
  cpu.u32(1 + pick(4)).u32(312).u32(8).u32(2600).u32(up);
  for (int i = 0; i < 7; ++i) cpu.u32(up * (7 + i) + pick(100));
  cpu.u32(up * 1000).u32(up * 3000);

  Xdr memory;
  memory.u64(16ULL << 30).u64((6ULL << 30) + pick(1 << 20)).u64(1ULL << 28).u64(1ULL << 29).u64(5ULL << 30);
  memory.u64(2ULL << 30).u64(2ULL << 30).u32(up * 3).u32(up * 5).u32(0).u32(0);

  Xdr disk;
  disk.u64(500ULL << 30).u64(320ULL << 30).u32(6400).u32(up * 11).u64(uint64_t{up} * 45056);
  disk.u32(up * 2).u32(up * 13).u64(uint64_t{up} * 53248).u32(up * 3);

  Xdr network;
  // Widened before multiplying: at 3600 seconds, about where uptimes start, the product is
  // 4320000000, already too large for 32 bits.
  network.u64(uint64_t{up} * 1200000).u32(up * 900).u32(0).u32(pick(3));
  network.u64(uint64_t{up} * 800000).u32(up * 700).u32(0).u32(0);

  return counterSample(++a.counterSequence, 2, 1,
                       {tagged(sflowTag(0, 2000), description), tagged(sflowTag(0, 2001), adapters),
                        tagged(sflowTag(0, 2003), cpu), tagged(sflowTag(0, 2004), memory),
                        tagged(sflowTag(0, 2005), disk), tagged(sflowTag(0, 2006), network)});
}
