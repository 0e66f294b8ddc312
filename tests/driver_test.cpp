// The datagram driver: header lines of every version, the sample walk and
// its failures, end to end through a capture file.
#include <gtest/gtest.h>

#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Runs whole datagrams through the program and compares standard output, standard error and, in
// places, the exit code. The expected text is the header prologue, then one bracketed section per
// sample, then the closing line, which is printed even when decoding fails. Failures come in two
// kinds: code 1 when the data ends too early, and code 2 when a value cannot be decoded, which
// also prints a hex dump. Neither kind stops the run, so later datagrams are still decoded.
const std::string kEnd = "endDatagram   =================================\n";
const std::string kStartSample = "startSample ----------------------\n";
// Printed only when a sample was walked to its end. The failure tests below leave it out after the
// sample that broke.
const std::string kEndSample = "endSample   ----------------------\n";

// The sample count alone decides how far the walk goes. The extra word raises datagramSize from 28
// to 32 but is neither read nor reported.
TEST(Driver, ZeroSamplesPrintsHeaderAndIgnoresTrailingBytes) {
  Xdr d = datagram({});
  d.u32(0xDEADBEEF);
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, datagramPrologue(32, 5, "10.0.0.1", 0, 1, 1000, 0) + kEnd);
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.exitCode, 0);
}

// The version is printed before it is checked, so the bad value 3 still appears on standard
// output. No agent or sequence lines follow it.
TEST(Driver, UnexpectedVersionReportsHexDumpWithMarker) {
  Xdr d;
  d.u32(3).u32(1).raw({10, 0, 0, 1});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out,
            "startDatagram =================================\n"
            "datagramSourceIP 0.0.0.0\n"
            "datagramSize 12\n"
            "unixSecondsUTC <clock>\n"
            "datagramVersion 3\n" +
                kEnd);
  // The dump covers all 12 bytes, and <*> marks the read position: four bytes in, just after the
  // version word.
  EXPECT_EQ(r.err, std::string(kPcapBanner) +
                       "unexpected datagram version number\n"
                       " (source IP = 0.0.0.0) 00-00-00-03-<*>-00-00-00-01-0A-00-00-01\n"
                       "caught exception: 2\n");
}

// Three bytes cannot hold the version word, so there is no datagramVersion line. Code 1 comes
// without a hex dump, unlike code 2.
TEST(Driver, ShortDatagramEndsWithCodeOne) {
  Xdr d;
  d.raw({0, 0, 0});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out,
            "startDatagram =================================\n"
            "datagramSourceIP 0.0.0.0\n"
            "datagramSize 3\n"
            "unixSecondsUTC <clock>\n" +
                kEnd);
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

// The first sample declares 6 bytes but occupies 8 with its padding. The printed length stays 6
// while the skip must cover 8, or the next tag would not be read as 1:1. The last sample covers a
// length of zero.
TEST(Driver, UnknownSampleTagsAreSkippedByLength) {
  Xdr odd;
  odd.raw({1, 2, 3, 4, 5, 6});
  Xdr d = datagram({taggedWithLength(7, 6, odd.pad()), tagged(sflowTag(1, 1), Xdr().u32(9)), tagged(6, Xdr())});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 3) +
                       kStartSample + "sampleType_tag 0:7\nskipping unknown sample: 0:7 len=6\n" + kEndSample +
                       kStartSample + "sampleType_tag 1:1\nskipping unknown sample: 1:1 len=4\n" + kEndSample +
                       kStartSample + "sampleType_tag 0:6\nskipping unknown sample: 0:6 len=0\n" + kEndSample +
                       kEnd);
  EXPECT_EQ(r.err, kPcapBanner);
}

// The third argument makes the header claim 2 samples while only one is present. The data ends
// exactly between samples, and this case gets its own message besides code 1.
TEST(Driver, TooFewSamples) {
  Xdr d = datagram(DatagramHeader{}, {tagged(7, Xdr().u32(1))}, 2);
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 2) +
                       kStartSample + "sampleType_tag 0:7\nskipping unknown sample: 0:7 len=4\n" + kEndSample +
                       kEnd);
  EXPECT_EQ(r.err, std::string(kPcapBanner) +
                       "unexpected end of datagram after sample 1 of 2\n"
                       "caught exception: 1\n");
}

// The sample claims 64 bytes but only 4 follow. The skip line is printed before the skip is tried,
// so it appears without an endSample line after it.
TEST(Driver, SkippedSampleRunningPastTheEnd) {
  Xdr d = datagram({taggedWithLength(7, 64, Xdr().u32(1))});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), 5, "10.0.0.1", 0, 1, 1000, 1) +
                       kStartSample + "sampleType_tag 0:7\nskipping unknown sample: 0:7 len=64\n" + kEnd);
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
}

// The IPv6 agent takes 20 bytes with its type, which makes a header of 4 + 20 + 12 = 36 bytes.
// Passing -1 as the sub-agent tells datagramPrologue to expect no such line. The address prints
// all eight groups, without shortening zeros.
TEST(Driver, Version2And4HeadersHaveNoSubAgent) {
  for (uint32_t version : {2u, 4u}) {
    Xdr d;
    d.u32(version).addr6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});
    d.u32(42).u32(7).u32(0);
    RunResult r = decodeDatagrams({d});
    EXPECT_EQ(r.out, datagramPrologue(36, version, "2001:0db8:0000:0000:0000:0000:0000:0001", -1, 42, 7, 0) + kEnd);
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

// An agent of address type 0 (unknown) has no address bytes: the header
// goes on with the sub-agent (version 5) or the sequence number.
TEST(Driver, AgentOfUnknownAddressType) {
  for (uint32_t version : {2u, 4u, 5u}) {
    SCOPED_TRACE(version);
    Xdr d;
    d.u32(version).u32(0);
    // Only version 5 has this word, so its header is 24 bytes against 20 for the others. Distinct
    // values 3, 42 and 7 make a shift by one word visible.
    if (version == 5) d.u32(3);
    d.u32(42).u32(7).u32(0);
    RunResult r = decodeDatagrams({d});
    EXPECT_EQ(r.out, datagramPrologue(static_cast<uint32_t>(d.size()), version, "0.0.0.0",
                                      version == 5 ? 3 : -1, 42, 7, 0) +
                         kEnd);
    EXPECT_EQ(r.err, kPcapBanner);
  }
}

// Type 3 has no known address length, so the header cannot be read further. The marker stands
// after 8 bytes, past the version and the type, and the good datagram behind it still prints in
// full.
TEST(Driver, AgentOfAnotherAddressTypeIsDecodeError) {
  Xdr d;
  d.u32(5).u32(3).u32(0).u32(1).u32(1000).u32(0);
  RunResult r = decodeDatagrams({d, datagram({})});
  EXPECT_EQ(r.out,
            "startDatagram =================================\n"
            "datagramSourceIP 0.0.0.0\n"
            "datagramSize 24\n"
            "unixSecondsUTC <clock>\n"
            "datagramVersion 5\n" +
                kEnd + datagramPrologue(28, 5, "10.0.0.1", 0, 1, 1000, 0) + kEnd);
  EXPECT_EQ(r.err, std::string(kPcapBanner) +
                       "unknown address type (source IP = 0.0.0.0) "
                       "00-00-00-05-00-00-00-03-<*>-00-00-00-00-00-00-00-01-00\n"
                       "00-03-E8-00-00-00-00\n"
                       "caught exception: 2\n");
}

// In version 5 an unknown tag is skipped by its length, but here it ends the datagram. The marker
// stands after 28 bytes: 24 of header and 4 of sample type.
TEST(Driver, Version4UnknownSampleTypeIsDecodeError) {
  Xdr d = datagram(DatagramHeader{.version = 4}, {Xdr().u32(3).u32(0)});
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, datagramPrologue(32, 4, "10.0.0.1", -1, 1, 1000, 1) + kStartSample + "sampleType_tag 0:3\n" + kEnd);
  EXPECT_EQ(r.err, std::string(kPcapBanner) +
                       "unexpected sample type (source IP = 0.0.0.0) "
                       "00-00-00-04-00-00-00-01-0A-00-00-01-00-00-00-01-00\n"
                       "00-03-E8-00-00-00-01-00-00-00-03-<*>-00-00-00-00\n"
                       "caught exception: 2\n");
}

// Neither datagram yields a sample, so these modes have nothing to write to standard output. Error
// reports go to standard error whatever the mode.
TEST(Driver, OtherOutputModesPrintNoTextButStillReport) {
  Xdr bad;
  bad.u32(3).u32(1).raw({10, 0, 0, 1});
  for (std::string mode : {"-l", "-H", "-q"}) {
    std::vector<std::string> args = {mode};
    RunResult r = decodeDatagrams({datagram({}), bad}, args);
    EXPECT_EQ(r.out, "") << mode;
    EXPECT_EQ(r.err, std::string(kPcapBanner) +
                         "unexpected datagram version number\n"
                         " (source IP = 0.0.0.0) 00-00-00-03-<*>-00-00-00-01-0A-00-00-01\n"
                         "caught exception: 2\n")
        << mode;
  }
}

TEST(Driver, NextDatagramDecodesAfterFailure) {
  // The full datagram has 40 bytes. Cutting it to 30 leaves two bytes of the first sample's tag,
  // so the read fails inside a word.
  Xdr cut = datagram({tagged(7, Xdr().u32(1))}).truncated(30);
  RunResult r = decodeDatagrams({cut, datagram({})});
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
  // The size of 28 in the prologue tells the good datagram from the cut one, whose size is 30.
  EXPECT_NE(r.out.find(datagramPrologue(28, 5, "10.0.0.1", 0, 1, 1000, 0) + kEnd), std::string::npos);
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
