// Socket, memcache, application transaction and HTTP request records in
// the text dump, and URLEncode.
#include <gtest/gtest.h>

#include <cstring>

#include "flow/records.h"
#include "kit/app_records.h"

namespace {

// Feeds hand-built record bodies straight to single decoders and compares the text they print, the
// bytes they consume and the abort code. Each record test builds a body with a kit helper, hands
// it to runRecordDecoder and reads the results from the RecordRun that comes back; the socket test
// also looks at the addresses stored there. Comparing consumed with the body size matters most for
// cut strings, because a decoder has to step over the part it drops or the next field is read from
// the wrong place. URLEncode is exercised both through the memcache key and directly, for its
// buffer size rule.
TEST(SocketRecords, PrintAndStoreAddresses) {
  RecordRun v4 = runRecordDecoder(decodeSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {192, 168, 7, 200}, 80, 51000));
  EXPECT_EQ(v4.abortCode, 0);
  // Five 4-byte words: protocol, local address, remote address, local port, remote port.
  EXPECT_EQ(v4.consumed, 20u);
  EXPECT_EQ(v4.out,
            "extendedType socket4\nsocket4_ip_protocol 6\nsocket4_local_ip 10.0.0.1\n"
            "socket4_remote_ip 192.168.7.200\nsocket4_local_port 80\nsocket4_remote_port 51000\n");
  EXPECT_EQ(v4.srcIP.type, kAddressIPv4);
  EXPECT_EQ(v4.dstIP.type, kAddressIPv4);
  EXPECT_EQ(std::memcmp(v4.srcIP.bytes, "\x0a\x00\x00\x01", 4), 0);
  EXPECT_EQ(std::memcmp(v4.dstIP.bytes, "\xc0\xa8\x07\xc8", 4), 0);

  std::array<uint8_t, 16> local{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::array<uint8_t, 16> remote{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
  RecordRun v6 = runRecordDecoder(decodeSocketIPv6, socket6Body(17, local, remote, 53, 40000));
  EXPECT_EQ(v6.abortCode, 0);
  // 4 for the protocol, 16 for each address and 4 for each port make 44.
  EXPECT_EQ(v6.consumed, 44u);
  // IPv6 addresses are written as eight full four-digit groups, without the :: shortening, so a
  // zero group stays visible as 0000.
  EXPECT_EQ(v6.out,
            "extendedType socket6\nsocket6_ip_protocol 17\n"
            "socket6_local_ip 2001:0db8:0000:0000:0000:0000:0000:0001\n"
            "socket6_remote_ip fe80:0000:0000:0000:0211:22ff:fe33:4455\n"
            "socket6_local_port 53\nsocket6_remote_port 40000\n");
  EXPECT_EQ(v6.srcIP.type, kAddressIPv6);
  EXPECT_EQ(v6.dstIP.type, kAddressIPv6);
  EXPECT_EQ(std::memcmp(v6.srcIP.bytes, local.data(), 16), 0);
  EXPECT_EQ(std::memcmp(v6.dstIP.bytes, remote.data(), 16), 0);
}

TEST(SocketRecords, TruncatedRemoteAddressPrintsNoAddressLine) {
  // Ten bytes hold the protocol, the whole local address and two bytes of the remote one. The
  // local line is missing too, so neither address is printed until both have been read.
  RecordRun run =
      runRecordDecoder(decodeSocketIPv4, socket4Body(6, {10, 0, 0, 1}, {10, 0, 0, 2}, 80, 81).truncated(10));
  EXPECT_EQ(run.abortCode, 1);
  EXPECT_EQ(run.out, "extendedType socket4\nsocket4_ip_protocol 6\n");
}

// Builds the expected dump around the one line that varies. keyLine must bring its own newline, or
// be empty when no key line is expected.
std::string memcacheLines(const std::string& keyLine) {
  return "flowSampleType memcache\nmemcache_op_protocol 1\nmemcache_op_cmd 2\n" + keyLine +
         "memcache_op_nkeys 1\nmemcache_op_value_bytes 512\nmemcache_op_duration_uS 75\n"
         "memcache_op_status 1\n";
}

// Only ASCII letters and digits pass unchanged, and each of the six whitespace characters becomes
// '+'. Everything else turns into '%' and two uppercase hex digits, even '-' and '_'. Bytes above
// 0x7F must be handled as unsigned: 0xE9 gives %E9.
TEST(MemcacheRecord, KeyIsUrlEncoded) {
  const struct {
    std::string key;
    const char* shown;  // nullptr: no key line
  } cases[] = {
      {"a b/c", "a+b%2Fc"},
      {"caf\xE9", "caf%E9"},
      {"user-id_7", "user%2Did%5F7"},
      {"AZaz09", "AZaz09"},
      {" \t\n\v\f\r", "++++++"},
      {"\x01\x7F\x80\xFF%+", "%01%7F%80%FF%25%2B"},
      {std::string("ab\0cd", 5), "ab"},  // the stored key ends at its first NUL
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Apart from the key, these are the values spelled out in memcacheLines; change both together.
    MemcacheOp op{1, 2, c.key, 1, 512, 75, 1};
    Xdr body = memcacheBody(op);
    RecordRun run = runRecordDecoder(decodeMemcacheOperation, body);
    EXPECT_EQ(run.abortCode, 0);
    // Holds for the key with a NUL inside as well: only "ab" is shown, but all five bytes and
    // their padding are consumed.
    EXPECT_EQ(run.consumed, body.size());
    EXPECT_EQ(run.out, memcacheLines(c.shown ? std::string("memcache_op_key ") + c.shown + "\n" : ""))
        << c.key;
  }
}

TEST(MemcacheRecord, LongestKeyEncodesWhole) {
  // 300 bytes on the wire, 254 kept; each takes three bytes encoded.
  MemcacheOp op{1, 2, std::string(300, '/'), 1, 512, 75, 1};
  std::string encoded;
  // 254 * 3 = 762 characters, so the encode buffer needs 763 bytes with the NUL. One byte less and
  // URLEncode would return its error text.
  for (int i = 0; i < 254; ++i) encoded += "%2F";
  Xdr body = memcacheBody(op);
  RecordRun run = runRecordDecoder(decodeMemcacheOperation, body);
  // The 46 bytes beyond the kept 254 are skipped, not left for the next field.
  EXPECT_EQ(run.consumed, body.size());
  EXPECT_EQ(run.out, memcacheLines("memcache_op_key " + encoded + "\n"));
}

TEST(UrlEncode, NeedsThreeBytesPerInputByteAndTheNul) {
  char out[16];
  // The fill makes any write before the size check visible.
  std::memset(out, 'x', sizeof out);
  // Three input bytes need 3 * 3 + 1 = 10. The check takes the worst case, so 9 is refused
  // although "a%2Fb" and its NUL would fit in 6. The caller gets a message to print, not a null
  // pointer.
  EXPECT_STREQ(URLEncode("a/b", out, 9), "URLEncode: not enough space");
  EXPECT_EQ(out[0], 'x');  // left unwritten
  EXPECT_STREQ(URLEncode("a/b", out, 10), "a%2Fb");
  // On success the returned pointer is the caller's own buffer, so the result lives only as long
  // as that buffer.
  EXPECT_EQ(URLEncode("a/b", out, 10), out);
  EXPECT_STREQ(URLEncode("", out, 1), "");
}

// Types 0 to 4 have names. From 5 on the number itself is printed, as unsigned: the largest one
// shows as 4294967295, not -1.
TEST(AppTransactionRecord, PrintsTypeNameOrNumber) {
  const struct {
    uint32_t type;
    const char* shown;
  } cases[] = {{0, "OTHER"}, {1, "START"}, {2, "END"}, {3, "ATOMIC"}, {4, "EVENT"}, {5, "5"}, {7, "7"},
               {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    // The duration is above 4294967295, so it comes out right only if all 64 bits are read and
    // printed.
    AppTransaction t{c.type, 2, "web", "checkout", "POST /cart", "OK", 12345678901ull};
    Xdr body = appTransactionBody(t);
    RecordRun run = runRecordDecoder(decodeAppTransaction, body);
    EXPECT_EQ(run.abortCode, 0);
    EXPECT_EQ(run.consumed, body.size());
    EXPECT_EQ(run.out, std::string("flowSampleType CAL\ntransaction_type ") + c.shown +
                           "\ndepth 2\npool web\ntransaction checkout\noperation POST /cart\nstatus OK\n"
                           "duration_uS 12345678901\n");
  }
}

TEST(AppTransactionRecord, EmptyAndLongStrings) {
  // Empty strings lose their whole line, while a depth of 0 is still printed.
  AppTransaction empty{3, 0, "", "", "", "", 9};
  RecordRun run = runRecordDecoder(decodeAppTransaction, appTransactionBody(empty));
  EXPECT_EQ(run.out, "flowSampleType CAL\ntransaction_type ATOMIC\ndepth 0\nduration_uS 9\n");

  // The kept lengths are each one below a power of two: pool 40 to 31, transaction and operation
  // 200 to 127, status 100 to 63.
  AppTransaction cut{1, 1, std::string(40, 'p'), std::string(200, 't'), std::string(200, 'o'),
                     std::string(100, 's'), 1};
  Xdr body = appTransactionBody(cut);
  run = runRecordDecoder(decodeAppTransaction, body);
  EXPECT_EQ(run.consumed, body.size());
  EXPECT_EQ(run.out, "flowSampleType CAL\ntransaction_type START\ndepth 1\npool " + std::string(31, 'p') +
                         "\ntransaction " + std::string(127, 't') + "\noperation " + std::string(127, 'o') +
                         "\nstatus " + std::string(63, 's') + "\nduration_uS 1\n");
}

TEST(HttpRequestRecord, PrintsEveryField) {
  // The byte count doesn't fit in 32 bits, and the method and protocol appear in the dump as plain
  // numbers, not as names.
  HttpRequest h{4, 1001, "/api/v1?q=1", "shop.example", "http://ref.example/", "curl/8.0", "alice",
                "application/json", 5000000000ull, 1234, 201};
  Xdr body = httpRequestBody(h);
  RecordRun run = runRecordDecoder(decodeHttpRequest, body);
  EXPECT_EQ(run.abortCode, 0);
  EXPECT_EQ(run.consumed, body.size());
  EXPECT_EQ(run.out,
            "flowSampleType http\nhttp_method 4\nhttp_protocol 1001\nhttp_uri /api/v1?q=1\n"
            "http_host shop.example\nhttp_referrer http://ref.example/\nhttp_useragent curl/8.0\n"
            "http_authuser alice\nhttp_mimetype application/json\nhttp_bytes 5000000000\n"
            "http_duration_uS 1234\nhttp_status 201\n");
}

TEST(HttpRequestRecord, EmptyStringsPrintNoLineAndLongOnesAreCut) {
  // Numbers are printed even when zero; only strings can drop their line.
  HttpRequest empty{9, 2000, "", "", "", "", "", "", 0, 0, 404};
  RecordRun run = runRecordDecoder(decodeHttpRequest, httpRequestBody(empty));
  EXPECT_EQ(run.out,
            "flowSampleType http\nhttp_method 9\nhttp_protocol 2000\nhttp_bytes 0\n"
            "http_duration_uS 0\nhttp_status 404\n");

  // All six strings exceed their limits: uri and referrer keep 254 characters, host, authuser and
  // mimetype 31, useragent 63. As they follow one another, a wrong skip in one would garble the
  // next.
  HttpRequest longer{2, 1001, std::string(300, 'u'), std::string(40, 'h'), std::string(300, 'r'),
                     std::string(70, 'a'), std::string(40, 'n'), std::string(40, 'm'), 1, 2, 200};
  Xdr body = httpRequestBody(longer);
  run = runRecordDecoder(decodeHttpRequest, body);
  EXPECT_EQ(run.consumed, body.size());
  EXPECT_EQ(run.out, "flowSampleType http\nhttp_method 2\nhttp_protocol 1001\nhttp_uri " + std::string(254, 'u') +
                         "\nhttp_host " + std::string(31, 'h') + "\nhttp_referrer " + std::string(254, 'r') +
                         "\nhttp_useragent " + std::string(63, 'a') + "\nhttp_authuser " +
                         std::string(31, 'n') + "\nhttp_mimetype " + std::string(31, 'm') +
                         "\nhttp_bytes 1\nhttp_duration_uS 2\nhttp_status 200\n");
}

TEST(HttpRequestRecord, TextDumpEscapesControlBytes) {
  // A raw CR or LF in the URI would split the line-based dump, so one field could look like two
  // lines.
  HttpRequest h{2, 1001, "/a\r\nb", "", "", "", "", "", 0, 0, 200};
  RecordRun run = runRecordDecoder(decodeHttpRequest, httpRequestBody(h));
  // The 'b' after \x0A is the next input character, not part of the escape, which is two hex
  // digits long.
  EXPECT_NE(run.out.find("http_uri /a\\x0D\\x0Ab\n"), std::string::npos) << run.out;
}

}  // namespace
