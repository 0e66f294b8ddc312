#include "output/samples/flow_record_protobuf.h"

namespace {

enum WireType : uint32_t { kVarint = 0, kLengthDelimited = 2 };

constexpr size_t kMaxLengthPrefix = 5;  // a varint of a size below 2^35
// What the fields but the lists can take: fewer than 64 numbers, each with
// a key of at most 2 bytes and a value of at most 10, and five addresses
// of at most 19 bytes (key, length, 16 bytes).
constexpr size_t kMaxScalarBytes = 64 * 12 + 5 * 19;
// A packed list: key, length of at most 5 bytes, values of at most 5 each
// (all are 32 bits or less); an SRv6 segment: key, length, 16 bytes.
constexpr size_t kMaxListHeader = 7;
constexpr size_t kMaxListValue = 5;
constexpr size_t kMaxSegmentBytes = 19;
constexpr size_t kPackedLists = 6;

size_t varintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

uint8_t* putVarint(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// A field's key, the varint of its number and wire type, worked out when
// compiled: one byte for numbers up to 15, two up to 2047.
template <uint32_t Number, WireType Type>
uint8_t* putKey(uint8_t* p) {
  constexpr uint32_t key = Number << 3 | Type;
  static_assert(key < 0x4000);
  if constexpr (key < 0x80) {
    *p = static_cast<uint8_t>(key);
    return p + 1;
  } else {
    p[0] = static_cast<uint8_t>(key | 0x80);
    p[1] = static_cast<uint8_t>(key >> 7);
    return p + 2;
  }
}

// A number; left out at its default, 0.
template <uint32_t Number>
uint8_t* putNumber(uint8_t* p, uint64_t v) {
  if (v == 0) return p;
  return putVarint(putKey<Number, kVarint>(p), v);
}

template <uint32_t Number>
uint8_t* putBytes(uint8_t* p, const uint8_t* bytes, size_t n) {
  p = putVarint(putKey<Number, kLengthDelimited>(p), n);
  for (size_t i = 0; i < n; ++i) *p++ = bytes[i];
  return p;
}

// An address of 4 or 16 bytes; none for an unknown one.
template <uint32_t Number>
uint8_t* putAddress(uint8_t* p, const Address& a) {
  if (a.type == kAddressIPv4) return putBytes<Number>(p, a.bytes, 4);
  if (a.type == kAddressIPv6) return putBytes<Number>(p, a.bytes, 16);
  return p;
}

// A packed list of numbers, `forEach(visit)` giving them in order: its
// size first, worked out from the values; none when it is empty.
template <uint32_t Number, typename ForEach>
uint8_t* putPacked(uint8_t* p, ForEach forEach) {
  size_t size = 0;
  forEach([&size](uint64_t v) { size += varintSize(v); });
  if (size == 0) return p;
  p = putVarint(putKey<Number, kLengthDelimited>(p), size);
  forEach([&p](uint64_t v) { p = putVarint(p, v); });
  return p;
}

size_t asPathLength(const AsPath& path) {
  size_t n = 0;
  path.forEach([&n](uint32_t) { ++n; });
  return n;
}

// The most bytes the message can take.
size_t messageBound(const FlowRecord& f) {
  const size_t listValues = f.bgpCommunities.count + asPathLength(f.asPath) + 2 * f.mplsEntries.count + f.layerCount;
  return kMaxScalarBytes + kPackedLists * kMaxListHeader + kMaxListValue * listValues +
         kMaxSegmentBytes * f.srv6SegmentCount;
}

// Every field, in the order of their numbers.
uint8_t* putMessage(uint8_t* p, const FlowRecord& f) {
  p = putNumber<1>(p, f.type);
  p = putNumber<3>(p, f.samplingRate);
  p = putNumber<4>(p, f.sequenceNum);
  p = putAddress<6>(p, f.srcAddr);
  p = putAddress<7>(p, f.dstAddr);
  p = putNumber<9>(p, f.bytes);
  p = putNumber<10>(p, f.packets);
  p = putAddress<11>(p, f.samplerAddress);
  p = putAddress<12>(p, f.nextHop);
  p = putNumber<13>(p, f.nextHopAs);
  p = putNumber<14>(p, f.srcAs);
  p = putNumber<15>(p, f.dstAs);
  p = putNumber<16>(p, f.srcNet);
  p = putNumber<17>(p, f.dstNet);
  p = putNumber<18>(p, f.inIf);
  p = putNumber<19>(p, f.outIf);
  p = putNumber<20>(p, f.proto);
  p = putNumber<21>(p, f.srcPort);
  p = putNumber<22>(p, f.dstPort);
  p = putNumber<23>(p, f.ipTos);
  p = putNumber<24>(p, f.forwardingStatus);
  p = putNumber<25>(p, f.ipTtl);
  p = putNumber<26>(p, f.tcpFlags);
  p = putNumber<27>(p, f.srcMac);
  p = putNumber<28>(p, f.dstMac);
  p = putNumber<29>(p, f.vlanId);
  p = putNumber<30>(p, f.etype);
  p = putNumber<31>(p, f.icmpType);
  p = putNumber<32>(p, f.icmpCode);
  p = putNumber<33>(p, f.srcVlan);
  p = putNumber<34>(p, f.dstVlan);
  p = putNumber<35>(p, f.fragmentId);
  p = putNumber<36>(p, f.fragmentOffset);
  p = putNumber<37>(p, f.ipv6FlowLabel);
  p = putNumber<38>(p, f.ipFlags);
  p = putNumber<70>(p, f.observationDomainId);
  p = putNumber<71>(p, f.observationPointId);
  const WordList& mpls = f.mplsEntries;
  p = putPacked<80>(p, [&mpls](auto visit) {
    for (uint32_t i = 0; i < mpls.count; ++i) visit(mpls[i] & 0xFF);
  });
  p = putPacked<81>(p, [&mpls](auto visit) {
    for (uint32_t i = 0; i < mpls.count; ++i) visit(mpls[i] >> 12);
  });
  p = putAddress<100>(p, f.bgpNextHop);
  const WordList& communities = f.bgpCommunities;
  p = putPacked<101>(p, [&communities](auto visit) {
    for (uint32_t i = 0; i < communities.count; ++i) visit(communities[i]);
  });
  p = putPacked<102>(p, [&f](auto visit) { f.asPath.forEach(visit); });
  p = putPacked<103>(p, [&f](auto visit) {
    for (uint32_t i = 0; i < f.layerCount; ++i) visit(static_cast<uint64_t>(f.layers[i]));
  });
  for (uint32_t i = 0; i < f.srv6SegmentCount; ++i) p = putBytes<104>(p, f.srv6Segments + 16 * i, 16);
  p = putNumber<105>(p, f.srv6SegmentsLeft);
  // The receive time three times: as flow start and end too.
  if (f.timeReceivedNs != 0) {
    uint8_t time[10];
    const size_t n = static_cast<size_t>(putVarint(time, f.timeReceivedNs) - time);
    p = putKey<110, kVarint>(p);
    for (size_t i = 0; i < n; ++i) *p++ = time[i];
    p = putKey<111, kVarint>(p);
    for (size_t i = 0; i < n; ++i) *p++ = time[i];
    p = putKey<112, kVarint>(p);
    for (size_t i = 0; i < n; ++i) *p++ = time[i];
  }
  return p;
}

}  // namespace

EncodedRecord writeProtobufRecord(const FlowRecord& record, uint8_t* buffer, size_t capacity) {
  // Room is checked once, for the most the message can take.
  if (capacity < kMaxLengthPrefix || messageBound(record) > capacity - kMaxLengthPrefix) return {buffer, 0};
  // The message first, behind room for its size; the size then goes just
  // in front of it.
  uint8_t* body = buffer + kMaxLengthPrefix;
  uint8_t* end = putMessage(body, record);
  const size_t size = static_cast<size_t>(end - body);
  uint8_t* start = body - varintSize(size);
  putVarint(start, size);
  return {start, static_cast<size_t>(end - start)};
}
