// The pcap records of -t for records built by hand: lengths, pad and the -x cut.
#include <gtest/gtest.h>

#include <ctime>
#include <numeric>
#include <vector>

#include "kit/sample_records.h"
#include "output/pcap_stream.h"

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

struct RecordCase {
  const char* name;
  uint32_t headerLen, payloadOffset;
  bool omitPayload;
  int pad;
  uint32_t packetBytes;  // expected incl_len
};

TEST(PcapRecord, HeaderPadAndPacketBytes) {
  const RecordCase cases[] = {
      {"128-byte header", 128, 54, false, 0, 128},
      {"pad 8", 128, 54, false, 8, 128},
      {"pad 100", 60, 0, false, 100, 60},
      {"-x cuts at the payload", 128, 54, true, 0, 54},
      {"-x with udp", 128, 42, true, 4, 42},
      {"-x without a payload offset keeps the header", 128, 0, true, 0, 128},
      {"-x with the offset past the header", 60, 74, true, 0, 60},
      {"-x with the offset at the end of the header", 54, 54, true, 0, 54},
      {"header longer than 2048 bytes", 3000, 0, false, 100, 3000},
      {"no header at all", 0, 0, true, 0, 0},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly headerLen bytes, so that a read beyond them is caught.
    std::vector<uint8_t> bytes = numberedBytes(c.headerLen);
    SampleRecord r{};
    r.headerBytes = c.headerLen ? bytes.data() : nullptr;
    r.headerLen = c.headerLen;
    r.payloadOffset = c.payloadOffset;
    r.sampledPacketSize = 1518;
    OutputCapture capture;
    Settings settings;
    settings.omitPayload = c.omitPayload;
    settings.pcapRecordPad = c.pad;
    PcapSink pcap(capture.buffer, settings);
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    pcap.flowSample(r);
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    const std::string& out = capture.out();
    ASSERT_EQ(out.size(), 16 + c.pad + c.packetBytes);
    EXPECT_GE(hostU32(out, 0), before);
    EXPECT_LE(hostU32(out, 0), after);
    EXPECT_EQ(hostU32(out, 4), 0u);
    EXPECT_EQ(hostU32(out, 8), c.packetBytes);
    EXPECT_EQ(hostU32(out, 12), 1518u);
    EXPECT_EQ(out.substr(16, c.pad), std::string(c.pad, '\0'));
    EXPECT_EQ(out.substr(16 + c.pad), std::string(bytes.begin(), bytes.begin() + c.packetBytes));
  }
}

TEST(PcapRecord, EveryRecordReachesTheOutputAtOnce) {
  std::vector<uint8_t> bytes = numberedBytes(64);
  SampleRecord r{};
  r.headerBytes = bytes.data();
  r.headerLen = 64;
  OutputCapture capture;
  PcapSink(capture.buffer, Settings{}).flowSample(r);
  EXPECT_EQ(capture.buffer.pending(), 0u);
  EXPECT_EQ(capture.text.size(), 16u + 64u);
}

}  // namespace
