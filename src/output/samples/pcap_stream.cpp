#include "output/samples/pcap_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/pcap_file.h"

namespace {

// Full-capture snaplen, so that readers keep sampled headers longer than
// 128 bytes whole.
constexpr uint32_t kPcapSnaplen = 65535;
constexpr uint32_t kLinkTypeEthernet = 1;

// Room for the longest record header pad.
constexpr uint8_t kPadZeros[kMaxPcapRecordPad] = {};

bool writeWhole(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Header protocols of the sampled header record that the stream carries.
constexpr uint32_t kHeaderEthernet = 1;
constexpr uint32_t kHeaderIPv4 = 11;
constexpr uint32_t kHeaderIPv6 = 12;

constexpr uint32_t kEthernetHeaderLen = 14;
constexpr int64_t kMicrosPerSecond = 1000000;

// A bare IP packet goes behind an Ethernet header with zero addresses and
// this EtherType, so that the whole stream is of one link type; 0 for the
// other header protocols.
uint16_t bareIPEtherType(uint32_t headerProtocol) {
  switch (headerProtocol) {
    case kHeaderIPv4: return 0x0800;
    case kHeaderIPv6: return 0x86DD;
    default: return 0;
  }
}

// The sampled header bytes of the record: the whole header, or with -x the
// part in front of the transport payload. Never more than the header holds.
uint32_t pcapPacketLength(const SampleRecord& r, bool omitPayload) {
  if (omitPayload && r.packet.payloadOffset != 0 && r.packet.payloadOffset < r.packet.headerLength)
    return r.packet.payloadOffset;
  return r.packet.headerLength;
}

uint32_t saturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

PcapSink::PcapSink(OutputBuffer& out, const Settings& settings)
    : out_(out),
      omitPayload_(settings.omitPayload),
      recordPad_(static_cast<uint32_t>(settings.pcapRecordPad)) {}  // 0 to 100, checked by the command line

bool PcapSink::writeFileHeader(int fd) {
  const PcapFileHeader header = {0xA1B2C3D4, 2, 4, 0, 0, kPcapSnaplen, kLinkTypeEthernet};
  out_.flush();
  return writeWhole(fd, &header, sizeof header);
}

// One record per sampled header of an Ethernet frame or a bare IPv4 or
// IPv6 packet. A sample without one writes nothing (only the sampled
// header decoder sets the header protocol), nor does a header of no bytes,
// which readers take for a broken record. The original length is never below the
// captured length, for the same reason; -x cuts only the captured bytes.
// Each record is marked whole, so that a full buffer never writes half of
// one.
void PcapSink::flowSample(const SampleRecord& r) {
  const uint16_t etherType = bareIPEtherType(r.packet.headerProtocol);
  if (r.packet.headerProtocol != kHeaderEthernet && etherType == 0) return;
  if (r.packet.headerLength == 0) return;
  const uint32_t linkBytes = etherType != 0 ? kEthernetHeaderLen : 0;
  const uint32_t length = pcapPacketLength(r, omitPayload_);
  const uint32_t originalLength = std::max(r.packet.sampledPacketSize, r.packet.headerLength);
  const int64_t micros = std::max<int64_t>(r.datagram.timeMicros, 0);
  const PcapRecordHeader header = {static_cast<uint32_t>(micros / kMicrosPerSecond),
                                   static_cast<uint32_t>(micros % kMicrosPerSecond), length + linkBytes,
                                   saturatingAdd(originalLength, linkBytes)};
  out_.put(&header, sizeof header);
  out_.put(kPadZeros, recordPad_);
  if (etherType != 0) {
    uint8_t ethernet[kEthernetHeaderLen] = {};
    ethernet[12] = static_cast<uint8_t>(etherType >> 8);
    ethernet[13] = static_cast<uint8_t>(etherType);
    out_.put(ethernet, sizeof ethernet);
  }
  out_.put(r.packet.headerBytes, length);
  out_.markBoundary();
}
