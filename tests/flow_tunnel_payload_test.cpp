// The 802.11 payload record (0:1013) inside a version 5 flow sample: its
// cipher suite, then the sampled header it carries, and the record length
// check over both.
#include <gtest/gtest.h>

#include "kit/app_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// An 802.11 data frame going to the distribution system (ToDS set, FromDS
// clear): receiver 11.., transmitter and source 22.., destination 33...
const std::vector<uint8_t> kDataFrameToDs = {0x08, 0x01, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                                             0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x00, 0x00};

Xdr payloadBody(uint32_t cipherSuite, const std::vector<uint8_t>& frame) {
  Xdr x;
  x.u32(cipherSuite).u32(15).u32(1500).u32(4).u32(static_cast<uint32_t>(frame.size())).bytes(frame);
  return x;
}

const char* const kSampleLines =
    "startSample ----------------------\n"
    "sampleType_tag 0:1\n"
    "sampleType FLOWSAMPLE\n"
    "sampleSequenceNo 1\n"
    "sourceId 0:1\n"
    "meanSkipCount 1\n"
    "samplePool 0\n"
    "dropEvents 0\n"
    "inputPort 0\n"
    "outputPort 0\n"
    "flowBlock_tag 0:1013\n";

const char* const kPayloadLines =
    "cipher_suite 4\n"
    "flowSampleType HEADER\n"
    "headerProtocol 15\n"
    "sampledPacketSize 1500\n"
    "strippedBytes 4\n"
    "headerLen 24\n"
    "headerBytes 08-01-00-00-11-11-11-11-11-11-22-22-22-22-22-22-33-33-33-33-33-33-00-00\n"
    "srcMAC 222222222222\n"
    "dstMAC 333333333333\n"
    "txMAC 222222222222\n"
    "rxMAC 111111111111\n";

const char* const kEndDatagram = "endDatagram   =================================\n";

TEST(Payload80211, HandsTheRestOnToTheSampledHeaderDecoder) {
  Xdr d = datagram({flowSample(FlowSampleFields{}, {tagged(kTag80211Payload, payloadBody(4, kDataFrameToDs))})});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, datagramPrologue(120, 5, "10.0.0.1", 0, 1, 1000, 1) + kSampleLines + kPayloadLines +
                       "endSample   ----------------------\n" + kEndDatagram);
  EXPECT_EQ(r.err, kPcapBanner);
}

TEST(Payload80211, CipherSuiteAndHeaderMustFillTheRecordExactly) {
  // The body is 44 bytes: the cipher suite, four header words and 24 bytes.
  const struct {
    uint32_t declared;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {44, nullptr},
      {41, nullptr},  // rounded up to 44
      {48, "flow_sample_element length error (expected 48, found 44)\n"},
      {40, "flow_sample_element length error (expected 40, found 44)\n"},
  };
  for (const auto& c : cases) {
    Xdr d = datagram(
        {flowSample(FlowSampleFields{}, {taggedWithLength(kTag80211Payload, c.declared, payloadBody(4, kDataFrameToDs))})});
    RunResult r = decodeDatagrams({d});
    std::string tail = c.error ? kEndDatagram : std::string("endSample   ----------------------\n") + kEndDatagram;
    EXPECT_EQ(r.out, datagramPrologue(120, 5, "10.0.0.1", 0, 1, 1000, 1) + kSampleLines + kPayloadLines + tail)
        << c.declared;
    EXPECT_EQ(r.err, c.error ? std::string(kPcapBanner) + c.error + "caught exception: 3\n" : kPcapBanner)
        << c.declared;
  }
}

TEST(Payload80211, TruncatedHeaderAbandonsTheDatagram) {
  Xdr d = datagram({flowSample(FlowSampleFields{}, {tagged(kTag80211Payload, payloadBody(4, kDataFrameToDs))})});
  RunResult r = decodeDatagrams({d.truncated(d.size() - 8)});
  EXPECT_EQ(r.out, datagramPrologue(112, 5, "10.0.0.1", 0, 1, 1000, 1) + kSampleLines +
                       "cipher_suite 4\nflowSampleType HEADER\nheaderProtocol 15\nsampledPacketSize 1500\n"
                       "strippedBytes 4\nheaderLen 24\n" + kEndDatagram);
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

}  // namespace
