/*
 * Encodes one flow record as a protobuf message preceded by its own length as a varint, all inside
 * the caller's buffer. The message is written first, a few bytes in, because its length is known
 * only afterwards; the length is then placed to end exactly where the message starts. Field writes
 * check for room themselves and a failure sticks, so the result is tested once, after the last
 * field.
 */
#include "output/flow_record_protobuf.h"

namespace {

enum WireType : uint32_t { kVarint = 0, kLengthDelimited = 2 };

// A varint carries seven bits per byte, so 64 bits need up to ten.
constexpr size_t kMaxVarintLen = 10;
constexpr size_t kMaxLengthPrefix = 5;  // a varint of a size below 2^35

// Must agree byte for byte with ProtoWriter::varint, since lengths are written from this count
// before the data. 0 takes one byte, 300 takes two.
size_t varintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Bytes written in order into a fixed buffer; a write that does not fit
// is dropped and remembered.
class ProtoWriter {
 public:
  ProtoWriter(uint8_t* at, const uint8_t* end) : p_(at), end_(end) {}

  bool failed() const { return failed_; }
  uint8_t* position() const { return p_; }

  void varintField(uint32_t number, uint64_t v) {
    // Proto3 readers take an absent number as zero, so nothing is lost.
    if (v == 0) return;
    // Ten bytes each for key and value, the worst case: a field may be refused though its actual
    // bytes would fit.
    if (!room(2 * kMaxVarintLen)) return;
    key(number, kVarint);
    varint(v);
  }
  void bytesField(uint32_t number, const uint8_t* bytes, size_t n) {
    if (!room(2 * kMaxVarintLen + n)) return;
    key(number, kLengthDelimited);
    varint(n);
    for (size_t i = 0; i < n; ++i) *p_++ = bytes[i];
  }
  // An address of 4 or 16 bytes; none for an unknown one.
  void addressField(uint32_t number, const Address& a) {
    if (a.type == kAddressIPv4) bytesField(number, a.bytes, 4);
    if (a.type == kAddressIPv6) bytesField(number, a.bytes, 16);
  }
  // A packed list: its size first, worked out from the values.
  template <typename ForEach>
  void packedField(uint32_t number, ForEach forEach) {
    // forEach runs twice, to measure and to write, and must visit the same values both times, or
    // the length and the room check would be wrong.
    size_t size = 0;
    forEach([&size](uint64_t v) { size += varintSize(v); });
    // Every varint has at least one byte, so zero means an empty list; zeros within a list are
    // kept.
    if (size == 0) return;
    if (!room(2 * kMaxVarintLen + size)) return;
    key(number, kLengthDelimited);
    varint(size);
    forEach([this](uint64_t v) { varint(v); });
  }
  // Checks no room itself: the caller must have done so. Low seven bits go first, the top bit
  // marking that more follow: 300 becomes 0xAC 0x02.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      *p_++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<uint8_t>(v);
  }

 private:
  // Field 80, length-delimited, gives 80 * 8 + 2 = 642, a key of two bytes.
  void key(uint32_t number, WireType type) { varint(uint64_t{number} << 3 | type); }
  bool room(size_t n) {
    // Once one write is refused, smaller later ones are too, so no field goes missing mid-message
    // unnoticed.
    if (failed_ || static_cast<size_t>(end_ - p_) < n) {
      failed_ = true;
      return false;
    }
    return true;
  }

  uint8_t* p_;
  const uint8_t* end_;
  bool failed_ = false;
};

void writeMessage(const FlowRecord& f, ProtoWriter& w) {
  w.varintField(1, f.type);
  w.varintField(3, f.samplingRate);
  w.varintField(4, f.sequenceNum);
  w.addressField(6, f.srcAddr);
  w.addressField(7, f.dstAddr);
  w.varintField(9, f.bytes);
  w.varintField(10, f.packets);
  w.addressField(11, f.samplerAddress);
  w.addressField(12, f.nextHop);
  w.varintField(13, f.nextHopAs);
  w.varintField(14, f.srcAs);
  w.varintField(15, f.dstAs);
  w.varintField(16, f.srcNet);
  w.varintField(17, f.dstNet);
  w.varintField(18, f.inIf);
  w.varintField(19, f.outIf);
  w.varintField(20, f.proto);
  w.varintField(21, f.srcPort);
  w.varintField(22, f.dstPort);
  w.varintField(23, f.ipTos);
  w.varintField(24, f.forwardingStatus);
  w.varintField(25, f.ipTtl);
  w.varintField(26, f.tcpFlags);
  w.varintField(27, f.srcMac);
  w.varintField(28, f.dstMac);
  w.varintField(29, f.vlanId);
  w.varintField(30, f.etype);
  w.varintField(31, f.icmpType);
  w.varintField(32, f.icmpCode);
  w.varintField(33, f.srcVlan);
  w.varintField(34, f.dstVlan);
  w.varintField(35, f.fragmentId);
  w.varintField(36, f.fragmentOffset);
  w.varintField(37, f.ipv6FlowLabel);
  w.varintField(38, f.ipFlags);
  w.varintField(70, f.observationDomainId);
  w.varintField(71, f.observationPointId);
  const WordList& mpls = f.mplsEntries;
  // Fields 80 and 81 run in parallel, one TTL and one label per entry: 0x00064140 gives TTL 64 and
  // label 100.
  w.packedField(80, [&mpls](auto visit) {
    for (uint32_t i = 0; i < mpls.count; ++i) visit(mpls[i] & 0xFF);
  });
  w.packedField(81, [&mpls](auto visit) {
    for (uint32_t i = 0; i < mpls.count; ++i) visit(mpls[i] >> 12);
  });
  w.addressField(100, f.bgpNextHop);
  const WordList& communities = f.bgpCommunities;
  w.packedField(101, [&communities](auto visit) {
    for (uint32_t i = 0; i < communities.count; ++i) visit(communities[i]);
  });
  w.packedField(102, [&f](auto visit) { f.asPath.forEach(visit); });
  w.packedField(103, [&f](auto visit) {
    for (uint32_t i = 0; i < f.layerCount; ++i) visit(static_cast<uint64_t>(f.layers[i]));
  });
  // Packing is for numbers only, so each 16-byte segment is a field of its own under the same
  // number.
  for (uint32_t i = 0; i < f.srv6SegmentCount; ++i) w.bytesField(104, f.srv6Segments + 16 * i, 16);
  w.varintField(105, f.srv6SegmentsLeft);
  w.varintField(110, f.timeReceivedNs);
  w.varintField(111, f.timeReceivedNs);
  w.varintField(112, f.timeReceivedNs);
}

}  // namespace

EncodedRecord writeProtobufRecord(const FlowRecord& record, uint8_t* buffer, size_t capacity) {
  // Size 0 means failure; even an empty message returns one byte, its zero length.
  if (capacity <= kMaxLengthPrefix) return {buffer, 0};
  // The message first, behind room for its size; the size then goes just
  // in front of it.
  uint8_t* body = buffer + kMaxLengthPrefix;
  ProtoWriter message(body, buffer + capacity);
  writeMessage(record, message);
  if (message.failed()) return {buffer, 0};
  const size_t size = static_cast<size_t>(message.position() - body);
  // For a 300-byte message the prefix takes two bytes, so the record starts at buffer + 3 and is
  // 302 bytes long. Callers must use the returned pointer, not buffer.
  uint8_t* start = body - varintSize(size);
  ProtoWriter prefix(start, body);
  prefix.varint(size);
  return {start, static_cast<size_t>(message.position() - start)};
}
