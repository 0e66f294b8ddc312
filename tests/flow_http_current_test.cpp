// The current HTTP request record (0:2206): its text dump, its limits, its
// signed status and the -H common log line built from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "flow/records.h"
#include "kit/app_records.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

// Checks the current HTTP request record on two levels: its decoder on a bare body, and whole
// datagrams through the program, with and without -H. Most cases start from this request and
// change a few fields, so a new value here changes many expected texts. The log tests mix current
// and deprecated requests in one run, because both lead to the same kind of line and must not pass
// state to each other. Times in the log are masked before comparing, since they depend on when the
// test runs.
HttpRequestCurrent postApi() {
  HttpRequestCurrent h;
  h.method = 4;
  h.protocol = 2000;
  h.uri = "/api/v1?q=1";
  h.host = "api.example.com";
  h.referrer = "https://example.com/";
  h.userAgent = "curl/8.5.0";
  h.xff = "203.0.113.5, 10.1.1.1";
  h.authUser = "alice";
  h.mimeType = "application/json";
  h.requestBytes = 5000000000ull;
  h.responseBytes = 1234;
  h.durationMicros = 1500;
  h.status = 201;
  return h;
}

// The string lines for postApi, in the order they are printed. They must follow its values; the
// numeric lines before and after are written out in each case because some of them vary.
const char* const kPostApiStrings =
    "http_uri /api/v1?q=1\nhttp_host api.example.com\nhttp_referrer https://example.com/\n"
    "http_useragent curl/8.5.0\nhttp_xff 203.0.113.5, 10.1.1.1\nhttp_authuser alice\n"
    "http_mimetype application/json\n";

TEST(HttpRequestCurrent, TextDump) {
  // Fields not set here keep their defaults, which the expected text shows as no string lines and
  // zeros for the byte counts and duration.
  HttpRequestCurrent empty;
  empty.method = 0;
  empty.protocol = 0;
  empty.status = -1;
  HttpRequestCurrent lowest = postApi();
  // The status is a signed 32-bit number, so this prints as -2147483648, while the byte counts are
  // unsigned and reach 18446744073709551615.
  lowest.status = INT32_MIN;
  lowest.requestBytes = 0;
  lowest.responseBytes = UINT64_MAX;
  HttpRequestCurrent longest = postApi();  // each string at its limit
  // These limits are wider than those of the deprecated record: 255 against 254 for the uri, 64
  // against 31 for the host, 128 against 63 for the user agent.
  longest.uri = std::string(255, 'u');
  longest.host = std::string(64, 'h');
  longest.referrer = std::string(255, 'r');
  longest.userAgent = std::string(128, 'a');
  longest.xff = std::string(64, 'x');
  longest.authUser = std::string(32, 'n');
  longest.mimeType = std::string(64, 'm');
  HttpRequestCurrent over = postApi();  // beyond the limits: cut, the rest skipped
  // The overshoot is 45, 2 and 1 characters. The strings between the cut ones must come out whole,
  // which they do only if the rest of each cut string and its padding are skipped.
  over.uri = std::string(300, 'u');
  over.userAgent = std::string(130, 'a');
  over.authUser = std::string(33, 'n');
  HttpRequestCurrent control = postApi();
  // DEL is escaped like the bytes below the space character.
  control.uri = "/a\tb\x7F";
  // The length is given because the constructor would otherwise stop at the NUL: 7 characters, the
  // NUL and 6 more make 14. Only the first 7 are printed.
  control.xff = std::string("1.2.3.4\0hidden", 14);

  const struct {
    const char* name;
    HttpRequestCurrent request;
    std::string text;
  } cases[] = {
      {"all fields", postApi(),
       std::string("flowSampleType http\nhttp_method 4\nhttp_protocol 2000\n") + kPostApiStrings +
           "http_request_bytes 5000000000\nhttp_bytes 1234\nhttp_duration_uS 1500\nhttp_status 201\n"},
      {"empty strings, status -1", empty,
       "flowSampleType http\nhttp_method 0\nhttp_protocol 0\nhttp_request_bytes 0\nhttp_bytes 0\n"
       "http_duration_uS 0\nhttp_status -1\n"},
      {"lowest status, largest bytes", lowest,
       std::string("flowSampleType http\nhttp_method 4\nhttp_protocol 2000\n") + kPostApiStrings +
           "http_request_bytes 0\nhttp_bytes 18446744073709551615\nhttp_duration_uS 1500\n"
           "http_status -2147483648\n"},
      {"every string at its limit", longest,
       "flowSampleType http\nhttp_method 4\nhttp_protocol 2000\nhttp_uri " + std::string(255, 'u') +
           "\nhttp_host " + std::string(64, 'h') + "\nhttp_referrer " + std::string(255, 'r') +
           "\nhttp_useragent " + std::string(128, 'a') + "\nhttp_xff " + std::string(64, 'x') +
           "\nhttp_authuser " + std::string(32, 'n') + "\nhttp_mimetype " + std::string(64, 'm') +
           "\nhttp_request_bytes 5000000000\nhttp_bytes 1234\nhttp_duration_uS 1500\nhttp_status 201\n"},
      {"strings beyond their limits", over,
       "flowSampleType http\nhttp_method 4\nhttp_protocol 2000\nhttp_uri " + std::string(255, 'u') +
           "\nhttp_host api.example.com\nhttp_referrer https://example.com/\nhttp_useragent " +
           std::string(128, 'a') + "\nhttp_xff 203.0.113.5, 10.1.1.1\nhttp_authuser " + std::string(32, 'n') +
           "\nhttp_mimetype application/json\nhttp_request_bytes 5000000000\nhttp_bytes 1234\n"
           "http_duration_uS 1500\nhttp_status 201\n"},
      {"control bytes escaped, NUL ends a string", control,
       "flowSampleType http\nhttp_method 4\nhttp_protocol 2000\nhttp_uri /a\\x09b\\x7F\n"
       "http_host api.example.com\nhttp_referrer https://example.com/\nhttp_useragent curl/8.5.0\n"
       "http_xff 1.2.3.4\nhttp_authuser alice\nhttp_mimetype application/json\n"
       "http_request_bytes 5000000000\nhttp_bytes 1234\nhttp_duration_uS 1500\nhttp_status 201\n"},
  };
  for (const auto& c : cases) {
    Xdr body = httpRequestCurrentBody(c.request);
    RecordRun run = runRecordDecoder(decodeHttpRequestCurrent, body);
    EXPECT_EQ(run.abortCode, 0) << c.name;
    // Also true for the cut strings and for the text hidden behind the NUL.
    EXPECT_EQ(run.consumed, body.size()) << c.name;
    EXPECT_EQ(run.out, c.text) << c.name;
  }
}

TEST(HttpRequestCurrent, CutRecordAbandonsTheDatagram) {
  Xdr body = httpRequestCurrentBody(postApi());
  // Ends inside the status word: everything before it is printed.
  RecordRun run = runRecordDecoder(decodeHttpRequestCurrent, body.truncated(body.size() - 2));
  // With half of its word missing, the status gets no line at all, not a zero or a partial value.
  EXPECT_EQ(run.abortCode, 1);
  EXPECT_EQ(run.out, std::string("flowSampleType http\nhttp_method 4\nhttp_protocol 2000\n") + kPostApiStrings +
                         "http_request_bytes 5000000000\nhttp_bytes 1234\nhttp_duration_uS 1500\n");
}

// A record declared shorter or longer than its layout (say the deprecated
// request's, without xff and request bytes) fails the record length check.
TEST(HttpRequestCurrent, DeclaredLengthMustMatchTheLayout) {
  Xdr body = httpRequestCurrentBody(postApi());
  const uint32_t size = static_cast<uint32_t>(body.size());
  HttpRequest old;
  old.uri = "/";
  // Method and protocol take 8 bytes, the uri 8 with its length and padding, five empty strings
  // 20, the bytes 8, and duration and status 8: 52 in all.
  Xdr oldBody = httpRequestBody(old);  // 52 bytes
  // Gives the decoder something to read when it runs past a record that is too short for it, so
  // the length check is reached and not the end of the data.
  const Xdr vni = tagged(1029, Xdr().u32(7));
  // expected is the declared length and found is what the decoder read. The exception line follows
  // directly, as the datagram is given up.
  auto lengthError = [](uint32_t expected, uint32_t found) {
    return "flow_sample_element length error (expected " + std::to_string(expected) + ", found " +
           std::to_string(found) + ")\ncaught exception: 3\n";
  };
  // Even the long case, whose extra word really is sent, fails: trailing data is not skipped. In
  // the last case the old layout lacks 12 bytes, an empty string and a 64-bit count, so the reads
  // end at 52 + 12 = 64. The VNI value 7 is then taken as the status.
  const struct {
    const char* name;
    std::vector<Xdr> records;
    std::string err;
  } cases[] = {
      {"exact", {tagged(kTagHttpRequestCurrent, body), vni}, ""},
      {"4 short", {taggedWithLength(kTagHttpRequestCurrent, size - 4, body), vni}, lengthError(size - 4, size)},
      {"4 long", {taggedWithLength(kTagHttpRequestCurrent, size + 4, Xdr(body).u32(0)), vni},
       lengthError(size + 4, size)},
      // The deprecated layout under the current tag: the reads go on into
      // the next record (its tag, length and value make the last 12 bytes).
      {"deprecated layout", {tagged(kTagHttpRequestCurrent, oldBody), vni}, lengthError(52, 64)},
  };
  for (const auto& c : cases) {
    RunResult r = decodeDatagrams({datagram({flowSample(FlowSampleFields{}, c.records)})});
    EXPECT_EQ(r.err, kPcapBanner + c.err) << c.name;
  }
}

// -H over whole datagrams: the current request makes the same line as the
// deprecated one, with the response bytes as the bytes and a signed status.
TEST(HttpRequestCurrentLog, LineThroughTheRun) {
  // With no user and no socket record, the client and user columns both become "-". As this sample
  // follows one with a client address, it also shows that the address is not kept from sample to
  // sample.
  HttpRequestCurrent failed = postApi();
  failed.status = -1;
  failed.responseBytes = 0;
  failed.authUser = "";
  HttpRequestCurrent longAgent = postApi();
  longAgent.userAgent = std::string(100, 'a');  // the log keeps 63 of the 128
  longAgent.uri = "/q\"x\\";
  HttpRequest old;
  old.uri = "/old";
  old.userAgent = "ua";
  old.authUser = "bob";
  old.bytes = 9;
  // The same 32 bits as the -1 of the current request, but expected as 4294967295. If the
  // signedness stayed set from the request before it in the sample, this would print as -1.
  old.status = 4294967295u;
  const FlowSampleFields f;
  Xdr first = datagram(
      {flowSample(f, {tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 20}, 443, 40000)),
                      tagged(kTagHttpRequestCurrent, httpRequestCurrentBody(postApi())),
                      // the proxy's downstream socket changes neither the client nor the line
                      tagged(kTagProxySocketIPv4, socket4Body(6, {10, 9, 9, 9}, {10, 8, 8, 8}, 1, 2)),
                      tagged(kTagProxyRequest, Xdr().str("/internal").str("backend"))}),
       flowSample(f, {tagged(kTagHttpRequestCurrent, httpRequestCurrentBody(failed))}),
       flowSample(f, {tagged(kTagSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 0, 2, 21}, 443, 40000)),
                      tagged(kTagHttpRequestCurrent, httpRequestCurrentBody(longAgent))})});
  // The deprecated request after a current one: its status stays unsigned.
  Xdr second = datagram({flowSample(f, {tagged(kTagHttpRequestCurrent, httpRequestCurrentBody(failed)),
                                        tagged(kTagHttpRequest, httpRequestBody(old))})});
  // Four samples carry five requests but give four lines: the last sample holds two, and its line
  // is built from the later one, the deprecated GET.
  RunResult r = decodeDatagrams({first, second}, {"-H"});
  // Method 4 is written as POST and protocol 2000 as HTTP/2.0. The client is the remote address of
  // the socket record, and the number after the status is the response size, 1234, not the
  // request's 5000000000.
  EXPECT_EQ(maskLogTime(r.out),
            "192.0.2.20 - alice [<time>] \"POST /api/v1?q=1 HTTP/2.0\" 201 1234 \"https://example.com/\" "
            "\"curl/8.5.0\"\n"
            "- - - [<time>] \"POST /api/v1?q=1 HTTP/2.0\" -1 0 \"https://example.com/\" \"curl/8.5.0\"\n"
            "192.0.2.21 - alice [<time>] \"POST /q\\\"x\\\\ HTTP/2.0\" 201 1234 \"https://example.com/\" \"" +
                std::string(63, 'a') +
                "\"\n"
                "- - bob [<time>] \"GET /old HTTP/1.1\" 4294967295 9 \"-\" \"ua\"\n");
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.exitCode, 0);
}

// The log keeps today's field sizes: the longest strings of the current
// request are cut to what the deprecated request's fields hold.
TEST(HttpRequestCurrentLog, LongestStringsCutToTheLogFields) {
  // uri and referrer go from 255 to 254 characters, the user from 32 to 31 and the user agent from
  // 128 to 63. The text dump prints strings of these lengths whole, so the narrower limits belong
  // to the log alone.
  HttpRequestCurrent h = postApi();
  h.uri = std::string(255, 'u');
  h.referrer = std::string(255, 'r');
  h.userAgent = std::string(128, 'a');
  h.authUser = std::string(32, 'n');
  RunResult r = decodeDatagrams(
      {datagram({flowSample(FlowSampleFields{}, {tagged(kTagHttpRequestCurrent, httpRequestCurrentBody(h))})})},
      {"-H"});
  EXPECT_EQ(maskLogTime(r.out), "- - " + std::string(31, 'n') + " [<time>] \"POST " + std::string(254, 'u') +
                                    " HTTP/2.0\" 201 1234 \"" + std::string(254, 'r') + "\" \"" +
                                    std::string(63, 'a') + "\"\n");
  EXPECT_EQ(r.err, kPcapBanner);
}

}  // namespace
