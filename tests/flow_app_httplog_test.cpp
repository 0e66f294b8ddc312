// The HTTP common log line of -H, built from the socket and HTTP request
// records of one flow sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "flow/records.h"
#include "kit/app_records.h"
#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/pcap.h"
#include "kit/sflow.h"

namespace {

// Checks the log line of -H at two levels. The fixture tests call record decoders directly on
// hand-built bodies, let them fill one shared sample, and then pass that sample to the log, which
// writes the line. The later tests run the whole program on captures or on a live port. In both, a
// line needs an HTTP request in the sample, while the client address is optional and comes from a
// socket record anywhere in the same sample.
struct Record {
  RecordDecoder decoder;
  Xdr body;
};

// Points the decoder's reader at a record body.
void readFrom(InProcessDecoder& in, const std::vector<uint8_t>& body) {
  SampleRecord& r = in.record();
  // The size is set along with the reader, so the datagram's own fields agree with the bytes about
  // to be read.
  r.datagram.size = static_cast<uint32_t>(body.size());
  in.reader().reset(body.data(), static_cast<uint32_t>(body.size()));
  r.datagram.version = 5;
}

// One flow sample's worth of records decoded into one fresh sample, then
// handed to the HTTP log as the flow sample framing does it.
// `timeMicros` is the datagram's time.
std::string logOfSample(const std::vector<Record>& records, bool maskTime = true, int64_t timeMicros = 0) {
  InProcessDecoder in(kOutputHttpLog);
  // The reader is given a raw pointer, so the bytes are kept here for the whole function instead
  // of in a temporary.
  std::vector<std::vector<uint8_t>> bodies;
  for (const Record& rec : records) bodies.push_back(rec.body.data());
  // The sample is not cleared between records, so what one decoder stored is still there when the
  // next one runs.
  for (size_t i = 0; i < records.size(); ++i) {
    readFrom(in, bodies[i]);
    EXPECT_NO_THROW(records[i].decoder(in.decoder()));
    // The decoders only store their fields in this mode. Nothing may be written until the sample
    // is complete, because a later socket record can still change the client.
    EXPECT_EQ(in.out(), "");
  }
  in.record().datagram.timeMicros = timeMicros;
  // This call writes the line, so the time has to be set before it.
  in.samples()->flowSample(in.record());
  // Masking puts <time> between the brackets, which lets most tests compare whole lines without
  // caring about the clock.
  return maskTime ? maskLogTime(in.out()) : in.out();
}

// The local address and both ports stay fixed. Only the remote address matters to the log line.
Record socket4(std::array<uint8_t, 4> remote) {
  return {decodeSocketIPv4, socket4Body(6, {10, 0, 0, 1}, remote, 80, 50000)};
}
Record http(const HttpRequest& h) { return {decodeHttpRequest, httpRequestBody(h)}; }

// The request that most tests start from and change by a field or two. Method 2 prints as GET and
// protocol 1001 as HTTP/1.1. The host, MIME type and duration are filled in although the line does
// not show them.
HttpRequest getIndex() {
  HttpRequest h;
  h.method = 2;
  h.protocol = 1001;
  h.uri = "/index.html";
  h.host = "www.example.com";
  h.referrer = "http://www.example.com/start";
  h.userAgent = "Mozilla/5.0";
  h.authUser = "bob";
  h.mimeType = "text/html";
  h.bytes = 2326;
  h.durationMicros = 800;
  h.status = 200;
  return h;
}

// The line prints local time with its offset, so the zone is fixed for every test of this fixture.
class HttpLog : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ value at once.
    tzset();
  }
};

// Each case changes the base request and compares the full line. The protocol number is major *
// 1000 + minor: 2000 prints as HTTP/2.0 and 1000 as HTTP/1.0.
TEST_F(HttpLog, LineFieldsFromTheRequest) {
  HttpRequest http2 = getIndex();
  http2.protocol = 2000;
  http2.method = 4;
  http2.status = 201;
  // The largest 64-bit value, 2^64 - 1, must print unsigned and in full.
  http2.bytes = 18446744073709551615ull;
  HttpRequest empty = getIndex();
  empty.uri = empty.referrer = empty.userAgent = empty.authUser = "";
  HttpRequest storedEmpty = getIndex();  // non-empty on the wire, NUL first
  // The explicit length 3 keeps the leading NUL and the bytes after it. Without it the string
  // would end at the NUL and be empty already on the wire, which the case before this one covers.
  storedEmpty.uri = std::string("\0/x", 3);
  storedEmpty.authUser = std::string(1, '\0');
  HttpRequest unknownMethod = getIndex();
  // The method names run from 1 to 8. Both 9 and 0 fall outside and print "-", while 8 prints
  // CONNECT, so the cases cover each edge of the table.
  unknownMethod.method = 9;
  HttpRequest methodZero = getIndex();
  methodZero.method = 0;
  HttpRequest connect = getIndex();
  connect.method = 8;
  connect.protocol = 1000;

  const struct {
    const char* name;
    HttpRequest request;
    const char* line;
  } cases[] = {
      {"GET HTTP/1.1", getIndex(),
       "192.0.2.7 - bob [<time>] \"GET /index.html HTTP/1.1\" 200 2326 \"http://www.example.com/start\" "
       "\"Mozilla/5.0\"\n"},
      {"POST HTTP/2.0", http2,
       "192.0.2.7 - bob [<time>] \"POST /index.html HTTP/2.0\" 201 18446744073709551615 "
       "\"http://www.example.com/start\" \"Mozilla/5.0\"\n"},
      {"empty fields", empty, "192.0.2.7 - - [<time>] \"GET - HTTP/1.1\" 200 2326 \"-\" \"-\"\n"},
      {"empty as stored", storedEmpty,
       "192.0.2.7 - - [<time>] \"GET - HTTP/1.1\" 200 2326 \"http://www.example.com/start\" \"Mozilla/5.0\"\n"},
      {"method above the table", unknownMethod,
       "192.0.2.7 - bob [<time>] \"- /index.html HTTP/1.1\" 200 2326 \"http://www.example.com/start\" "
       "\"Mozilla/5.0\"\n"},
      {"method 0", methodZero,
       "192.0.2.7 - bob [<time>] \"- /index.html HTTP/1.1\" 200 2326 \"http://www.example.com/start\" "
       "\"Mozilla/5.0\"\n"},
      {"last method of the table", connect,
       "192.0.2.7 - bob [<time>] \"CONNECT /index.html HTTP/1.0\" 200 2326 \"http://www.example.com/start\" "
       "\"Mozilla/5.0\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7}), http(c.request)}), c.line) << c.name;
  }
}

// A quote or backslash gets a backslash in front, and a byte outside printable ASCII becomes \x
// with two upper-case hex digits. CR LF turns into \x0D\x0A, so the text that imitates a second
// log entry stays inside the quoted request, and the output has a single line feed, at its end.
TEST_F(HttpLog, HostileFieldsCannotBreakTheQuotingOrTheLine) {
  HttpRequest h = getIndex();
  h.uri = "/a\" 200 0 \"x\\y\r\n10.6.6.6 - root [01/Jan/2000:00:00:00 +0000] \"GET /\x7F\xC3\xA9";
  h.referrer = "\"";
  // The backslash doubles and the tab becomes \x09, so five characters or fewer on input can grow
  // to eight: ua, two backslashes and the four of the escape.
  h.userAgent = "ua\\\t";
  h.authUser = "e\"ve";
  EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7}), http(h)}),
            "192.0.2.7 - e\\\"ve [<time>] \"GET /a\\\" 200 0 \\\"x\\\\y\\x0D\\x0A10.6.6.6 - root "
            "[01/Jan/2000:00:00:00 +0000] \\\"GET /\\x7F\\xC3\\xA9 HTTP/1.1\" 200 2326 \"\\\"\" \"ua\\\\\\x09\"\n");
}

// Escaping multiplies the length: 254 bytes at four characters each give 1016, for the URI and
// again for the referrer. The 63 quotes give 126 characters and the 31 backslashes 62, so the line
// passes 2200 characters and must come out uncut.
TEST_F(HttpLog, LongestFieldsAllEscapedFitTheLine) {
  HttpRequest h = getIndex();
  h.uri = std::string(254, '\x01');
  h.referrer = std::string(254, '\xFF');
  h.userAgent = std::string(63, '"');
  h.authUser = std::string(31, '\\');
  std::string expected = "192.0.2.7 - ";
  for (int i = 0; i < 31; ++i) expected += "\\\\";
  expected += " [<time>] \"GET ";
  for (int i = 0; i < 254; ++i) expected += "\\x01";
  expected += " HTTP/1.1\" 200 2326 \"";
  for (int i = 0; i < 254; ++i) expected += "\\xFF";
  expected += "\" \"";
  for (int i = 0; i < 63; ++i) expected += "\\\"";
  expected += "\"\n";
  EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7}), http(h)}), expected);
}

// Tries the socket record before and after the request, and two socket records in one sample. The
// last one wins whatever its address family, since the line is written only when the sample ends.
TEST_F(HttpLog, ClientIsTheRemoteAddressOfTheLastSocketRecord) {
  std::array<uint8_t, 16> local{};
  std::array<uint8_t, 16> remote{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  const Record socket6{decodeSocketIPv6, socket6Body(6, local, remote, 443, 50000)};
  const char* const rest =
      " - bob [<time>] \"GET /index.html HTTP/1.1\" 200 2326 \"http://www.example.com/start\" \"Mozilla/5.0\"\n";
  EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7}), socket4({198, 51, 100, 9}), http(getIndex())}),
            std::string("198.51.100.9") + rest);
  // The IPv6 record comes after the request and still replaces the IPv4 client stored earlier.
  EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7}), http(getIndex()), socket6}),
            std::string("2001:0db8:0000:0000:0000:0000:0000:1234") + rest);
  EXPECT_EQ(logOfSample({http(getIndex()), socket4({192, 0, 2, 7})}), std::string("192.0.2.7") + rest);
  // Without a socket record the client is missing: "-", as every missing field.
  EXPECT_EQ(logOfSample({http(getIndex())}), std::string("-") + rest);
}

// The sample keeps one request, so the second overwrites the first and one line appears, not two.
TEST_F(HttpLog, LastHttpRequestOfTheSampleCounts) {
  HttpRequest second = getIndex();
  second.uri = "/second";
  EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7}), http(getIndex()), http(second)}),
            "192.0.2.7 - bob [<time>] \"GET /second HTTP/1.1\" 200 2326 \"http://www.example.com/start\" "
            "\"Mozilla/5.0\"\n");
}

TEST_F(HttpLog, NoLineWithoutAnHttpRequest) {
  // Shows first that the same setup does write a line with a request, so the empty results below
  // are not empty for some other reason.
  EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7}), http(getIndex())}).empty(), false);
  EXPECT_EQ(logOfSample({socket4({192, 0, 2, 7})}), "");
  EXPECT_EQ(logOfSample({}), "");
}

// The checks before clearSample prove that the fields were really filled. Without them the empty
// values afterwards would prove nothing.
TEST_F(HttpLog, EachSampleStartsWithoutRequestOrClient) {
  InProcessDecoder in(kOutputText);
  SampleRecord& r = in.record();
  std::vector<uint8_t> socket = socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 7}, 80, 1).data();
  std::vector<uint8_t> request = httpRequestBody(getIndex()).data();
  readFrom(in, socket);
  decodeSocketIPv4(in.decoder());
  readFrom(in, request);
  decodeHttpRequest(in.decoder());
  EXPECT_TRUE(r.application.hasSocketRemote);
  EXPECT_TRUE(r.application.hasHttpRequest);
  EXPECT_STREQ(r.application.httpUri, "/index.html");
  EXPECT_STREQ(r.application.httpAuthUser, "bob");

  // Both the flags and the stored text must go, or a request without a client of its own could
  // show the client of an earlier sample.
  r.clearSample();
  EXPECT_FALSE(r.application.hasSocketRemote);
  EXPECT_FALSE(r.application.hasHttpRequest);
  EXPECT_STREQ(r.application.httpUri, "");
  EXPECT_STREQ(r.application.httpReferrer, "");
  EXPECT_STREQ(r.application.httpUserAgent, "");
  EXPECT_STREQ(r.application.httpAuthUser, "");
}

// The bracketed time of a log line.
std::string logTime(const std::string& line) {
  const size_t open = line.find('[');
  const size_t close = line.find(']');
  // Falls back to the whole line when the brackets are missing or reversed, so a failed comparison
  // shows what was printed.
  return open < close && close != std::string::npos ? line.substr(open + 1, close - open - 1) : line;
}

// The time of the line is the datagram's, in local time, whole seconds.
TEST_F(HttpLog, TimeIsTheDatagramsLocalTime) {
  // The fraction is dropped, not rounded: .123456 and .999999 give the same second. One
  // microsecond before 1970 belongs to the second before it, 23:59:59, so the division has to
  // round down and not towards zero.
  const struct {
    const char* tz;
    int64_t micros;
    const char* expected;
  } cases[] = {
      {"UTC", 1700000000123456, "14/Nov/2023:22:13:20 +0000"},
      {"UTC", 1700000000999999, "14/Nov/2023:22:13:20 +0000"},
      {"UTC", 0, "01/Jan/1970:00:00:00 +0000"},
      {"UTC", -1, "31/Dec/1969:23:59:59 +0000"},
      // Two hours east of UTC, in the POSIX form (no zone file needed).
      {"<+02>-2", 1700000000123456, "15/Nov/2023:00:13:20 +0200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.micros);
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(logTime(logOfSample({http(getIndex())}, false, c.micros)), c.expected);
  }
  // TZ belongs to the whole process, so UTC is put back after the case that moved it.
  setenv("TZ", "UTC", 1);
  tzset();
}

// With -r each line has its capture record's time.
TEST(HttpLogRun, TimeOfTheCaptureRecord) {
  auto withRequest = [](uint32_t sequence) {
    return datagram(DatagramHeader{.sequence = sequence},
                    {flowSample({}, {tagged(kTagHttpRequest, httpRequestBody(getIndex()))})});
  };
  // With this link type the capture records hold the bare sFlow datagrams.
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  // The second record is years older than the first, so a time taken from the clock or carried
  // over from the first record would show. Its .999999 must not round up into the year 2000.
  pcap.record(withRequest(1).data(), 1700000000, {}, 500000).record(withRequest(2).data(), 946684799, {}, 999999);
  RunResult r = runSflowdump({"-r", writeTempFile(pcap.str()), "-H"});
  EXPECT_EQ(r.out,
            "- - bob [14/Nov/2023:22:13:20 +0000] \"GET /index.html HTTP/1.1\" 200 2326 "
            "\"http://www.example.com/start\" \"Mozilla/5.0\"\n"
            "- - bob [31/Dec/1999:23:59:59 +0000] \"GET /index.html HTTP/1.1\" 200 2326 "
            "\"http://www.example.com/start\" \"Mozilla/5.0\"\n");
  EXPECT_EQ(r.exitCode, 0);
}

// Received live, the time of receipt.
TEST(HttpLogRun, TimeOfReceiptLive) {
  const int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port), "-H"});
  char before[32], after[32];
  // The minute is noted before sending and again after the line has arrived. Either may match,
  // since the minute can change in between.
  const time_t t0 = time(nullptr);
  strftime(before, sizeof before, "%d/%b/%Y:%H:%M", gmtime(&t0));
  const std::vector<uint8_t> bytes =
      datagram({flowSample({}, {tagged(kTagHttpRequest, httpRequestBody(getIndex()))})}).data();
  // Sends again on each try, because a UDP datagram that arrives before the program has opened its
  // port is lost. More than one line may result, and logTime reads the first.
  ASSERT_TRUE(eventually([&] {
    sendUdp(port, bytes);
    return !run.currentOutput().empty();
  }));
  const time_t t1 = time(nullptr);
  strftime(after, sizeof after, "%d/%b/%Y:%H:%M", gmtime(&t1));
  RunResult r = run.stop();
  // The first 17 characters are the date, hour and minute, as in 14/Nov/2023:22:13, the same form
  // as the two strings above.
  const std::string minute = logTime(r.out).substr(0, 17);
  EXPECT_TRUE(minute == before || minute == after) << r.out;
  EXPECT_TRUE(logTime(r.out).ends_with(" +0000")) << r.out;
}

// A whole -H run over a capture of several datagrams: one line per flow
// sample that carried an HTTP request, nothing else on standard output.
TEST(HttpLogRun, CaptureOfSeveralDatagrams) {
  HttpRequest get = getIndex();
  get.authUser = "alice";
  // No URI, referrer, user agent or user is set, so each of them prints as "-" in the expected
  // line.
  HttpRequest post;
  post.method = 4;
  post.protocol = 2000;
  post.status = 201;
  post.bytes = 0;
  HttpRequest hostile = getIndex();
  hostile.uri = "/x\" \"y\r\n1.2.3.4 - - [x] \"GET /";
  hostile.authUser = "";
  std::array<uint8_t, 16> local{};
  std::array<uint8_t, 16> remote6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};
  const FlowSampleFields f;

  Xdr first = datagram(
      DatagramHeader{5, {10, 0, 0, 1}, 0, 1, 1000},
      {flowSample(f, {tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 10}, 80, 40000)),
                      tagged(kTagHttpRequest, httpRequestBody(get))}),
       // a socket record alone makes no line, and its client is not carried on
       flowSample(f, {tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 11}, 80, 40001))})});
  // The first sample has no socket record, and its "-" shows that no client came over from the
  // datagram before. The second has its socket record after the request. The third carries neither
  // a request nor a socket, so it adds no line.
  Xdr second = datagram(
      DatagramHeader{5, {10, 0, 0, 2}, 0, 2, 2000},
      {flowSample(f, {tagged(kTagHttpRequest, httpRequestBody(post))}),
       flowSampleExpanded(f, {tagged(kTagHttpRequest, httpRequestBody(get)),
                              tagged(kTagSocketIPv6, socket6Body(6, local, remote6, 443, 50000))}),
       flowSample(f, {tagged(kTagMplsTunnel, mplsNamedBody("lsp", 1, 2)),
                      tagged(kTagVlanTunnel, vlanTunnelBody({0x81000064})),
                      tagged(kTagMemcache, memcacheBody(MemcacheOp{1, 2, "k", 1, 2, 3, 0})),
                      tagged(kTagAppTransaction, appTransactionBody(AppTransaction{1, 0, "p", "t", "o", "s", 5}))})});
  Xdr whole = flowSample(f, {tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 12}, 80, 1)),
                             tagged(kTagHttpRequest, httpRequestBody(hostile))});
  Xdr cut = flowSample(f, {tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 13}, 80, 1)),
                           tagged(kTagHttpRequest, httpRequestBody(get))});
  // The first sample is complete when the datagram breaks off in the second, so its line is kept
  // while the cut one leaves only code 1 on standard error.
  Xdr third = datagram(DatagramHeader{5, {10, 0, 0, 3}, 0, 3, 3000}, {whole, cut});
  third = third.truncated(third.size() - 8);  // the last sample ends inside its HTTP request
  Xdr fourth = datagram(DatagramHeader{5, {10, 0, 0, 4}, 0, 4, 4000},
                        {flowSample(f, {tagged(kTagHttpRequest, httpRequestBody(getIndex()))})});

  RunResult r = decodeDatagrams({first, second, third, fourth}, {"-H"});
  // Five lines for eight samples: two samples have no request and one is cut short.
  EXPECT_EQ(maskLogTime(r.out),
            "192.0.2.10 - alice [<time>] \"GET /index.html HTTP/1.1\" 200 2326 "
            "\"http://www.example.com/start\" \"Mozilla/5.0\"\n"
            "- - - [<time>] \"POST - HTTP/2.0\" 201 0 \"-\" \"-\"\n"
            "2001:0db8:0000:0000:0000:0000:0000:0099 - alice [<time>] \"GET /index.html HTTP/1.1\" 200 2326 "
            "\"http://www.example.com/start\" \"Mozilla/5.0\"\n"
            "192.0.2.12 - - [<time>] \"GET /x\\\" \\\"y\\x0D\\x0A1.2.3.4 - - [x] \\\"GET / HTTP/1.1\" 200 2326 "
            "\"http://www.example.com/start\" \"Mozilla/5.0\"\n"
            "- - bob [<time>] \"GET /index.html HTTP/1.1\" 200 2326 \"http://www.example.com/start\" "
            "\"Mozilla/5.0\"\n");
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "caught exception: 1\n");
  EXPECT_EQ(r.exitCode, 0);
  // The log time follows the strftime form, in UTC here.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^192\.0\.2\.10 - alice \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\] )")))
      << r.out;
}

TEST(HttpLogRun, VlanFilterStopsTheLine) {
  auto sample = [](uint32_t inVlan, const char* uri) {
    HttpRequest h = getIndex();
    h.uri = uri;
    // The first word is the incoming VLAN and the third the outgoing one. The outgoing VLAN is 20
    // in both samples, so only the incoming one can make the filter treat them differently.
    Xdr extendedSwitch = Xdr().u32(inVlan).u32(0).u32(20).u32(0);
    return flowSample(FlowSampleFields{}, {tagged(1001, extendedSwitch),
                                           tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 1}, 80, 1)),
                                           tagged(kTagHttpRequest, httpRequestBody(h))});
  };
  // With +v 10 the sample of VLAN 10 is logged and that of VLAN 11 is not, although they share a
  // datagram. The filtered sample leaves no message on standard error.
  RunResult r = decodeDatagrams({datagram({sample(10, "/passed"), sample(11, "/filtered")})}, {"-H", "+v", "10"});
  EXPECT_EQ(maskLogTime(r.out),
            "192.0.2.1 - bob [<time>] \"GET /passed HTTP/1.1\" 200 2326 \"http://www.example.com/start\" "
            "\"Mozilla/5.0\"\n");
  EXPECT_EQ(r.err, kPcapBanner);
}

}  // namespace
