// The pcap records of -t for records built by hand: which samples write one,
// the time, the lengths, the pad, the -x cut and the Ethernet header in front
// of a bare IP packet.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "kit/sample_records.h"
#include "output/samples/pcap_stream.h"

namespace {

uint32_t hostU32(const std::string& s, size_t offset) {
  uint32_t v;
  std::memcpy(&v, s.data() + offset, 4);
  return v;
}

std::vector<uint8_t> numberedBytes(size_t n) {
  std::vector<uint8_t> b(n);
  std::iota(b.begin(), b.end(), uint8_t{1});
  return b;
}

// A record as libpcap's file format lays it out: ts_sec, ts_usec,
// incl_len, orig_len (host order), then the pad and incl_len packet bytes.
struct Expected {
  bool written;  // false: no record at all
  uint32_t tsSec, tsUsec, inclLen, origLen;
  uint16_t etherType;  // of the made-up Ethernet header in front, 0 for none
};

struct RecordCase {
  const char* name;
  uint32_t headerProtocol, headerLen, packetSize, payloadOffset;
  bool omitPayload;
  int pad;
  int64_t timeMicros;
  Expected expected;
};

constexpr int64_t kTime = 1700000000250001;  // 1700000000 s and 250001 us
constexpr uint32_t kSec = 1700000000;
constexpr uint32_t kUsec = 250001;
constexpr Expected kNoRecord = {false, 0, 0, 0, 0, 0};

TEST(PcapRecord, HeaderPadAndPacketBytes) {
  const RecordCase cases[] = {
      {"128-byte header of a 1518-byte frame", 1, 128, 1518, 54, false, 0, kTime, {true, kSec, kUsec, 128, 1518, 0}},
      {"pad 8", 1, 128, 1518, 54, false, 8, kTime, {true, kSec, kUsec, 128, 1518, 0}},
      {"pad 100", 1, 60, 1518, 0, false, 100, kTime, {true, kSec, kUsec, 60, 1518, 0}},
      {"-x cuts at the payload", 1, 128, 1518, 54, true, 0, kTime, {true, kSec, kUsec, 54, 1518, 0}},
      {"-x with udp", 1, 128, 1518, 42, true, 4, kTime, {true, kSec, kUsec, 42, 1518, 0}},
      {"-x without a payload offset keeps the header", 1, 128, 1518, 0, true, 0, kTime,
       {true, kSec, kUsec, 128, 1518, 0}},
      {"-x with the offset past the header", 1, 60, 1518, 74, true, 0, kTime, {true, kSec, kUsec, 60, 1518, 0}},
      {"-x with the offset at the end of the header", 1, 54, 1518, 54, true, 0, kTime,
       {true, kSec, kUsec, 54, 1518, 0}},
      {"header longer than 2048 bytes", 1, 3000, 3004, 0, false, 100, kTime, {true, kSec, kUsec, 3000, 3004, 0}},
      {"frame length below the header's: orig_len is the header's", 1, 70, 20, 0, false, 0, kTime,
       {true, kSec, kUsec, 70, 70, 0}},
      {"-x keeps the packet's orig_len", 1, 70, 20, 54, true, 0, kTime, {true, kSec, kUsec, 54, 70, 0}},
      {"bare IPv4 behind 14 Ethernet bytes", 11, 40, 1500, 28, false, 0, kTime, {true, kSec, kUsec, 54, 1514, 0x0800}},
      {"bare IPv6 behind 14 Ethernet bytes", 12, 60, 1280, 48, false, 0, kTime, {true, kSec, kUsec, 74, 1294, 0x86DD}},
      {"bare IPv4 with -x and pad", 11, 40, 1500, 28, true, 4, kTime, {true, kSec, kUsec, 42, 1514, 0x0800}},
      {"bare IPv4 of the largest length", 11, 40, 0xFFFFFFF5, 0, false, 0, kTime,
       {true, kSec, kUsec, 54, 0xFFFFFFFF, 0x0800}},
      {"last microsecond of a second", 1, 60, 64, 0, false, 0, 1700000000999999, {true, kSec, 999999, 60, 64, 0}},
      {"on the second", 1, 60, 64, 0, false, 0, 1700000001000000, {true, kSec + 1, 0, 60, 64, 0}},
      {"time 0", 1, 60, 64, 0, false, 0, 0, {true, 0, 0, 60, 64, 0}},
      {"no sampled header record (a summary record's bytes)", 0, 32, 1000, 0, false, 0, kTime, kNoRecord},
      {"802.11 header", 15, 60, 64, 0, false, 0, kTime, kNoRecord},
      {"ISO 8802-5 token ring header", 3, 60, 64, 0, false, 0, kTime, kNoRecord},
      {"sampled header of no bytes", 1, 0, 64, 0, true, 0, kTime, kNoRecord},
      {"bare IPv4 header of no bytes", 11, 0, 64, 0, false, 0, kTime, kNoRecord},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly headerLen bytes, so that a read beyond them is caught.
    std::vector<uint8_t> bytes = numberedBytes(c.headerLen);
    SampleRecord r{};
    r.packet.headerProtocol = c.headerProtocol;
    r.packet.headerBytes = c.headerLen ? bytes.data() : nullptr;
    r.packet.headerLength = c.headerLen;
    r.packet.payloadOffset = c.payloadOffset;
    r.packet.sampledPacketSize = c.packetSize;
    r.datagram.timeMicros = c.timeMicros;
    OutputCapture capture;
    Settings settings;
    settings.omitPayload = c.omitPayload;
    settings.pcapRecordPad = c.pad;
    PcapSink(capture.buffer, settings).flowSample(r);
    const std::string& out = capture.out();
    const Expected& e = c.expected;
    if (!e.written) {
      EXPECT_EQ(out, "");
      continue;
    }
    ASSERT_EQ(out.size(), 16 + c.pad + e.inclLen);
    EXPECT_EQ(hostU32(out, 0), e.tsSec);
    EXPECT_EQ(hostU32(out, 4), e.tsUsec);
    EXPECT_EQ(hostU32(out, 8), e.inclLen);
    EXPECT_EQ(hostU32(out, 12), e.origLen);
    EXPECT_EQ(out.substr(16, c.pad), std::string(c.pad, '\0'));
    std::string packet;
    if (e.etherType != 0) {
      packet = std::string(12, '\0');
      packet += static_cast<char>(e.etherType >> 8);
      packet += static_cast<char>(e.etherType & 0xFF);
    }
    packet.append(bytes.begin(), bytes.begin() + (e.inclLen - packet.size()));
    EXPECT_EQ(out.substr(16 + c.pad), packet);
  }
}

}  // namespace
