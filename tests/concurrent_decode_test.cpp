// Decoders on several threads at once, each with its own outputs: every
// thread must write exactly what one decoder alone writes for the same
// datagrams, in every output mode. Run it under ThreadSanitizer too
// (scripts/test.sh does): anything the decoders share shows up there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "input/capture_file.h"
#include "kit/app_records.h"
#include "kit/counter_blocks.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/sampled_packets.h"
#include "kit/sflow.h"

namespace {

// A fixed corpus, recorded captures followed by generated datagrams, goes through one decoder on
// the test's own thread, and that run becomes the reference. The same loop then runs on kThreads
// threads, each with its own decoder, socket pair and result slot, held at a latch so that they
// decode together. A run gathers two strings: the output, with clock-dependent bytes overwritten,
// and one line of record state per datagram. Both are compared byte for byte with the reference.
// The corpus is built before the threads start and only read afterwards.
constexpr int kThreads = 4;
constexpr int kPasses = 3;  // over the corpus, so that the threads overlap for a while
// A 24-byte header and a single 48-byte record, the NetFlow version 5 layout. The offsets in
// maskNetflowTimes hold only for this size.
constexpr size_t kNetflowDatagramSize = 72;

// Owns its bytes, so a datagram outlives the reader or builder it came from and can be decoded
// many times over.
struct Input {
  std::vector<uint8_t> bytes;
  int64_t captureTime;
};

// Appends to the caller's vector and returns void because ASSERT_NE needs a void function. A
// capture that can't be opened fails the test but only leaves this function, so the rest of the
// corpus is still built.
void readCapture(const std::string& name, std::vector<Input>& corpus) {
  const std::string path = std::string(SFLOWDUMP_EXAMPLES) + "/" + name;
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr) << path;
  size_t before = corpus.size();
  {
    CaptureReader reader(file, path, 0);  // closes the file
    try {
      reader.readFileHeader();
      Datagram d{};
      while (reader.next(d)) corpus.push_back({std::vector<uint8_t>(d.bytes, d.bytes + d.size), d.captureTime});
    } catch (const CaptureReader::Error& e) {
      // Datagrams read before the error stay in the corpus.
      ADD_FAILURE() << path << ": capture reader failure " << static_cast<int>(e.failure);
    }
  }
  // Demands at least 11 datagrams from this capture, so one that yields next to nothing can't go
  // unnoticed.
  EXPECT_GT(corpus.size(), before + 10) << path;
}

// Version 5 datagrams of switch-like traffic: flow samples over several
// VLANs (TCP, UDP, IPv6), HTTP requests with their sockets, interface and
// host counters; every 60th one cut short, so that decoders abandon
// datagrams too. Versions 2 and 4 now and then.
std::vector<Input> builtDatagrams() {
  using namespace sampled;
  const Mac dstMac{2, 0, 0, 0, 0, 2};
  const Mac srcMac{2, 0, 0, 0, 0, 1};
  std::vector<Input> built;
  // Everything below derives from i, with no randomness, so the datagrams are the same in every
  // run. The different moduli mix the features in many combinations.
  for (uint32_t i = 0; i < 300; ++i) {
    const uint16_t vlan = static_cast<uint16_t>(1 + i % 7);
    const uint16_t sport = static_cast<uint16_t>(1024 + i);
    // The index spans two address bytes: i = 299 gives 10.1.1.43.
    const IPv4 src{10, 1, static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i)};
    const IPv4 dst{192, 0, 2, static_cast<uint8_t>(i % 200)};
    Bytes packet;
    uint16_t etherType = sampled::kEtherTypeIPv4;
    // Multiples of 5 carry IPv6 with UDP. Of the rest, even i carry TCP and odd i carry UDP, both
    // over IPv4.
    if (i % 5 == 0) {
      IPv6 s{0x20, 0x01, 0x0d, 0xb8}, d{0x20, 0x01, 0x0d, 0xb8, 1};
      s[15] = static_cast<uint8_t>(i);
      packet = ipv6Packet(s, d, kIpProtocolUdp, udpDatagram(sport, 53, filler(40)));
      etherType = sampled::kEtherTypeIPv6;
    } else if (i % 2 == 0) {
      packet = ipv4Packet({src, dst, kIpProtocolTcp, static_cast<uint8_t>(i % 4 * 8)},
                          tcpSegment(sport, 443, 0x18, filler(200 + i)));
    } else {
      packet = ipv4Packet({src, dst, kIpProtocolUdp}, udpDatagram(sport, 4789, filler(60 + i % 50)));
    }
    const Bytes frame = ethernetFrame(dstMac, srcMac, etherType, packet, i % 3 == 0 ? vlan : 0);
    // The rate cycles through 1, 257, 513 and 769, since the multiplication binds before the
    // addition.
    const FlowSampleFields fields{.sequence = i + 1, .sourceIndex = 3, .rate = 1 + i % 4 * 256,
                                  .pool = 1000 * i, .input = 3, .output = 7 + i % 3};

    Xdr bytes;
    // Thirty of the 300 datagrams use the old versions, alternating: i = 9 is version 2, i = 19 is
    // version 4, i = 29 is version 2 again.
    if (i % 10 == 9) {
      std::vector<ExtendedRecord> extended = {{kExtendedSwitchV2V4, ::extendedSwitchBody(vlan, 0, vlan + 1, 0)}};
      Xdr sample = flowSampleV2V4(fields, kPacketDataHeader,
                                  ::sampledHeaderBody({.header = firstBytes(frame, 128)}, false), extended);
      bytes = datagram({.version = i % 20 == 9 ? 2u : 4u, .sequence = i + 1}, {sample});
    } else {
      std::vector<Xdr> samples;
      std::vector<Xdr> records = {
          sampledHeaderRecord(firstBytes(frame, 128), static_cast<uint32_t>(frame.size() + 4)),
          extendedSwitchRecord(vlan, i % 4 == 0 ? 100u : vlan),
      };
      if (i % 4 == 1) records.push_back(extendedRouterRecord({10, 0, 0, 254}, 24, 16));
      if (i % 6 == 2) records.push_back(extendedGatewayRecord(64500 + i, 64400, {65001, 65002 + i}));
      samples.push_back(flowSample(fields, records));
      if (i % 3 == 1) {
        HttpRequest h;
        h.uri = "/page/" + std::to_string(i);
        h.host = "www.example.com";
        h.userAgent = "agent/1.0";
        h.bytes = 1000 + i;
        // i % 9 == 1 implies i % 3 == 1, so the 404 case does occur inside this branch: i = 1
        // gives 404, while i = 4 and i = 7 give 200.
        h.status = i % 9 == 1 ? 404 : 200;
        samples.push_back(flowSample(
            {.sequence = i + 1, .sourceClass = 3, .sourceIndex = 2},
            {tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, src, 80, sport)),
             tagged(kTagHttpRequest, httpRequestBody(h))}));
      }
      if (i % 4 == 0) samples.push_back(switchPortCounterSample(i, 1 + i % 8));
      if (i % 8 == 3)
        samples.push_back(counterSample(i, 2, 1, {fixedCounterBlock(kHostCpuLayout),
                                                  fixedCounterBlock(kHostMemoryLayout)}));
      bytes = datagram({.agent = {10, 0, 0, static_cast<uint8_t>(1 + i % 4)}, .sequence = i + 1,
                        .uptime = 1000 * i}, samples);
    }
    // Removes 4 + i % 40 bytes from the end: 23 for i = 59, 43 for i = 119. These indexes also
    // satisfy i % 20 == 19, so the shortened datagrams are version 4 ones.
    if (i % 60 == 59) bytes = bytes.truncated(bytes.size() - 4 - i % 40);
    built.push_back({bytes.data(), 0});
  }
  return built;
}

// The static local is initialised once, on the first call, and handed out as const, so later calls
// from several threads only read it. The order never changes, which keeps the record lines of
// different runs comparable.
const std::vector<Input>& corpus() {
  static const std::vector<Input> all = [] {
    std::vector<Input> c;
    readCapture("ovs_rate1_hdr128.pcap", c);
    readCapture("pmacct_veth_vlan_rate2.pcap", c);
    for (Input& d : builtDatagrams()) c.push_back(std::move(d));
    return c;
  }();
  return all;
}

// ---- masking what depends on the clock

void zero(std::string& s, size_t at, size_t n) {
  // A range that doesn't fit completely is left untouched, so a short output is neither written
  // past its end nor made longer.
  if (at + n <= s.size()) std::memset(s.data() + at, 0, n);
}

// The ts_sec of every record of a pcap stream (without its file header).
std::string maskPcapRecordTimes(std::string s, uint32_t pad) {
  size_t at = 0;
  // Walks from record to record, so the string has to begin at a record header. Bytes after the
  // last complete header stay as they are and still count in the comparison.
  while (at + 16 <= s.size()) {
    uint32_t length;
    // The captured length sits at offset 8 of the 16-byte record header, in host byte order. It is
    // copied out because a record may start at an unaligned position.
    std::memcpy(&length, s.data() + at + 8, 4);
    zero(s, at, 4);
    // The padding lies outside the captured length and must be added: with pad 8 and length 100
    // the next header is 124 bytes on.
    at += 16 + pad + length;
  }
  return s;
}

// SysUptime and unix_secs of the NetFlow header, First and Last of the record.
std::string maskNetflowTimes(std::string d) {
  zero(d, 4, 8);
  // The record starts at byte 24 and First lies 24 bytes into it, hence 48; Last follows directly.
  zero(d, 48, 8);
  return d;
}

// Selects the masking applied to a finished run. NetFlow output needs none of these, because
// drainNetflow masks each datagram as it arrives.
enum class Clock { none, textDump, logLine, pcapRecord };

struct ModeCase {
  const char* name;
  OutputMode mode;
  Clock clock;
  bool omitPayload = false;
  int32_t pad = 0;
  bool vlanFilter = false;

  // Builds a new Settings on each call, so the decoders don't share one through the test case.
  Settings settings() const {
    Settings s;
    s.omitPayload = omitPayload;
    s.pcapRecordPad = pad;
    if (vlanFilter) {
      s.vlanFilter.active = true;
      // The generated datagrams use VLANs 1 to 7, so the filter has both selected and unselected
      // ones to deal with.
      for (int vlan : {2, 3, 5}) s.vlanFilter.selected[vlan] = 1;
    }
    return s;
  }
};

// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ModeCase& c) { return os << c.name; }

// What one decoder wrote (clock masked) and, per datagram, the state the
// decode left in its record.
struct DecodeRun {
  std::string out;
  std::string records;
};

// Includes the reader's offset, so a decoder that stops at a different place is noticed even when
// its output agrees. The buffer suffices: nine values of up to 10 digits, a long of up to 20
// characters, separators and terminator come to 121 bytes.
std::string recordState(const SampleRecord& r, const XdrReader& reader) {
  char line[160];
  std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u %u %u %ld\n", r.datagram.sequenceNo, r.sample.tag,
                r.sample.sequenceNo, r.packet.sampledPacketSize, r.packet.srcPort, r.packet.dstPort, r.switching.inVlan,
                r.switching.outVlan, r.application.httpStatus, static_cast<long>(reader.offset()));
  return line;
}

// Receives every NetFlow datagram waiting on the socket.
void drainNetflow(int fd, std::string& out) {
  uint8_t buf[512];
  for (int i = 0; i < 1000; ++i) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // With MSG_DONTWAIT an empty queue gives -1, which is the normal way out of the loop.
    if (n < 0) return;
    if (static_cast<size_t>(n) == kNetflowDatagramSize) {
      out += maskNetflowTimes(std::string(reinterpret_cast<const char*>(buf), kNetflowDatagramSize));
    } else {
      // An unexpected size is recorded as text, so it still takes part in the comparison without
      // being masked at offsets that wouldn't apply.
      out += "<NetFlow datagram of ";
      out += std::to_string(n);
      out += " bytes>";
    }
  }
  out += "<more than 1000 NetFlow datagrams after one decode>";
}

// Decodes the corpus kPasses times with a decoder of its own, starting at
// `start` (when given) together with the other threads.
DecodeRun decodeCorpus(const ModeCase& c, std::latch* start) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
    // The latch expects kThreads arrivals. Without this count the other threads would wait forever
    // for the one that gave up.
    if (start) start->count_down();
    return {"<socketpair failed>", ""};
  }
  // Drained after every decode, which sends at most eight datagrams (the
  // queue holds ten); non-blocking all the same, so that nothing can hang.
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  DecodeRun run;
  {
    // The decoder sends into pair[0] and drainNetflow reads from pair[1]. The enclosing block
    // destroys the decoder before either socket is closed.
    InProcessDecoder in(c.mode, c.settings(), pair[0]);
    // Waits only once the decoder is constructed, so that the threads are released straight into
    // decoding.
    if (start) start->arrive_and_wait();
    for (int pass = 0; pass < kPasses; ++pass) {
      for (const Input& d : corpus()) {
        in.decode(d.bytes.data(), d.bytes.size(), d.captureTime);
        // Has to be taken before the next decode, since it describes the datagram just handled.
        run.records += recordState(in.record(), in.reader());
        drainNetflow(pair[1], run.out);
      }
    }
    run.out += in.out();
  }
  close(pair[0]);
  close(pair[1]);
  switch (c.clock) {
    case Clock::none: break;
    case Clock::textDump: run.out = maskClock(std::move(run.out)); break;
    case Clock::logLine: run.out = maskLogTime(run.out); break;
    case Clock::pcapRecord: run.out = maskPcapRecordTimes(std::move(run.out), static_cast<uint32_t>(c.pad)); break;
  }
  return run;
}

// Equal, or where they first differ.
::testing::AssertionResult same(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // The four-iterator form stops at the end of the shorter string, so if one output is a prefix of
  // the other, the position is the shorter length.
  size_t at = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first - expected.begin();
  // Starts up to 60 bytes before the difference: at = 200 shows bytes 140 to 259. The start is
  // never past the end of either string, so substr can't throw.
  size_t from = at < 60 ? 0 : at - 60;
  return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size()
                                       << ", first difference at byte " << at << ":\n  alone:  "
                                       << ::testing::PrintToString(expected.substr(from, 120))
                                       << "\n  thread: " << ::testing::PrintToString(actual.substr(from, 120));
}

class ConcurrentDecode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ConcurrentDecode, EveryThreadWritesWhatOneDecoderAloneWrites) {
  const ModeCase& c = GetParam();
  // The generated part supplies exactly 300, so more than that means captures were read too. This
  // call also builds the corpus ahead of the threads.
  ASSERT_GT(corpus().size(), 300u);
  const DecodeRun alone = decodeCorpus(c, nullptr);
  // In forward mode no output is expected, so the record lines alone carry the comparison.
  // Elsewhere an empty reference would let threads that write nothing pass.
  if (c.mode == kOutputForward) {
    EXPECT_EQ(alone.out, "");
  } else {
    EXPECT_NE(alone.out, "");
  }

  // Sized before the threads start, so each can assign its own element without a reallocation or a
  // lock.
  std::vector<DecodeRun> runs(kThreads);
  {
    std::latch start(kThreads);
    // Declared after the latch and therefore destroyed first. The jthread destructors join at the
    // end of the block, so the results are complete when they are compared.
    std::vector<std::jthread> threads;
    // t is captured by value because the loop variable moves on while the thread runs.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { runs[t] = decodeCorpus(c, &start); });
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(same(alone.out, runs[t].out)) << "output of thread " << t;
    EXPECT_TRUE(same(alone.records, runs[t].records)) << "sample records of thread " << t;
  }
}

// The values follow the member order of ModeCase: name, mode, clock, omitPayload, pad, vlanFilter.
// The names become test name suffixes, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Modes, ConcurrentDecode,
    ::testing::Values(ModeCase{"TextDump", kOutputText, Clock::textDump},
                      ModeCase{"Lines", kOutputLines, Clock::none},
                      ModeCase{"LinesVlanFiltered", kOutputLines, Clock::none, false, 0, true},
                      ModeCase{"HttpLog", kOutputHttpLog, Clock::logLine},
                      ModeCase{"Json", kOutputJson, Clock::none},
                      ModeCase{"JsonVlanFiltered", kOutputJson, Clock::none, false, 0, true},
                      ModeCase{"Pcap", kOutputPcap, Clock::pcapRecord},
                      ModeCase{"PcapNoPayloadPadded", kOutputPcap, Clock::pcapRecord, true, 8},
                      ModeCase{"NetFlow", kOutputNetFlow, Clock::none},
                      ModeCase{"FlowRecordsProtobuf", kOutputFlowProtobuf, Clock::none},
                      ModeCase{"FlowRecordsJson", kOutputFlowJson, Clock::none},
                      ModeCase{"DecodeOnly", kOutputForward, Clock::none}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
