// Each line is assembled in a local buffer and handed to the output in one
// piece.
#include "output/samples/lines.h"

#include <charconv>
#include <cstring>

#include "output/export/packet_size.h"

namespace {

// Room for the longest line: 21 columns of at most 40 characters.
constexpr size_t kLineCapacity = 1024;

class Line {
 public:
  void text(const char* s, size_t n) {
    std::memcpy(end_, s, n);
    end_ += n;
  }
  void comma() { *end_++ = ','; }
  void address(const Address& a) { end_ = writeAddressText(a, end_); }
  void unsignedDecimal(uint64_t v) { end_ = std::to_chars(end_, end_ + 24, v).ptr; }
  // "%d" of a 32-bit field: a value with the top bit set prints negative.
  void signedDecimal(uint32_t v) { end_ = std::to_chars(end_, end_ + 24, static_cast<int32_t>(v)).ptr; }
  // "0x%02x" / "0x%04x": at least `width` digits, more when the value is larger.
  void hex(uint32_t v, int width) {
    text("0x", 2);
    char digits[8];
    int n = 0;
    do {
      digits[n++] = kHexDigits[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) *end_++ = digits[--n];
  }
  // Twelve lowercase hex digits without separators.
  void mac(const uint8_t* m) {
    for (int i = 0; i < 6; ++i) {
      *end_++ = kHexDigits[m[i] >> 4];
      *end_++ = kHexDigits[m[i] & 0xF];
    }
  }
  void writeTo(OutputBuffer& out, const Address& agent) {
    *end_++ = '\n';
    out.putLine(std::string_view(buf_, static_cast<size_t>(end_ - buf_)), agent);
  }

 private:
  static constexpr char kHexDigits[] = "0123456789abcdef";
  char buf_[kLineCapacity];
  char* end_ = buf_;
};

// The 20 columns of a FLOW line: the label, then the sample's fields,
// the sampling rate last.
void flowColumns(Line& l, const char* label, size_t labelSize, const SampleRecord& r, uint32_t samplingRate) {
  l.text(label, labelSize);
  l.address(r.datagram.agent);
  l.comma();
  l.signedDecimal(r.sample.inputPort);
  l.comma();
  l.signedDecimal(r.sample.outputPort);
  l.comma();
  l.mac(r.packet.srcMAC);
  l.comma();
  l.mac(r.packet.dstMAC);
  l.comma();
  l.hex(r.packet.ethernetType, 4);
  l.comma();
  l.signedDecimal(r.switching.inVlan);
  l.comma();
  l.signedDecimal(r.switching.outVlan);
  l.comma();
  l.address(r.packet.srcIP);
  l.comma();
  l.address(r.packet.dstIP);
  l.comma();
  l.signedDecimal(r.packet.ipProtocol);
  l.comma();
  l.hex(r.packet.ipTOS, 2);
  l.comma();
  l.signedDecimal(r.packet.ipTTL);
  l.comma();
  l.signedDecimal(r.packet.srcPort);
  l.comma();
  l.signedDecimal(r.packet.dstPort);
  l.comma();
  l.hex(r.packet.tcpFlags, 2);
  l.comma();
  l.signedDecimal(r.packet.sampledPacketSize);
  l.comma();
  // The IP size as the text dump counts it (negative for a frame length
  // below the bytes in front of the IP header).
  l.signedDecimal(r.packet.sampledPacketSize - bytesBeforeIP(r));
  l.comma();
  l.signedDecimal(samplingRate);
}

}  // namespace

void LinesSink::flowSample(const SampleRecord& r) {
  Line l;
  flowColumns(l, "FLOW,", 5, r, r.sample.meanSkipCount);
  l.writeTo(out_, r.datagram.agent);
}

// A discarded packet: the FLOW columns with no sampling rate, then the
// drop reason.
void LinesSink::discardSample(const SampleRecord& r) {
  Line l;
  flowColumns(l, "DROP,", 5, r, 0);
  l.comma();
  l.unsignedDecimal(r.sample.discardReason);
  l.writeTo(out_, r.datagram.agent);
}

void LinesSink::counterSample(const SampleRecord& r) {
  const SampleRecord::InterfaceCounters& c = r.interfaceCounters;
  const uint64_t counters[] = {
      c.ifIndex,           c.networkType,     c.ifSpeed,           c.ifDirection,        c.ifStatus,
      c.ifInOctets,        c.ifInUcastPkts,   c.ifInMulticastPkts, c.ifInBroadcastPkts,  c.ifInDiscards,
      c.ifInErrors,        c.ifInUnknownProtos, c.ifOutOctets,     c.ifOutUcastPkts,     c.ifOutMulticastPkts,
      c.ifOutBroadcastPkts, c.ifOutDiscards,  c.ifOutErrors,       c.ifPromiscuousMode,
  };
  Line l;
  l.text("CNTR,", 5);
  l.address(r.datagram.agent);
  for (uint64_t v : counters) {
    l.comma();
    l.unsignedDecimal(v);
  }
  l.writeTo(out_, r.datagram.agent);
}
