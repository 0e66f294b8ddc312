// Application flow records: IPv4 and IPv6 sockets (0:2100, 0:2101),
// memcache operation (0:2200), HTTP request (0:2201) and application
// transaction (4300:5). In output mode 5 the socket and HTTP request
// records fill the common log state.
#include <cstring>

#include "flow/http_log.h"
#include "flow/records.h"

namespace {

constexpr size_t kMemcacheKeySize = 255;
constexpr size_t kMemcacheKeyEncodedSize = 766;
constexpr size_t kPoolSize = 32;
constexpr size_t kTransactionSize = 128;
constexpr size_t kOperationSize = 128;
constexpr size_t kStatusSize = 64;

const char* const kTransactionTypeNames[] = {"OTHER", "START", "END", "ATOMIC", "EVENT"};
constexpr uint32_t kTransactionTypeCount = sizeof kTransactionTypeNames / sizeof kTransactionTypeNames[0];

// Reads a string of at most size - 1 kept characters and prints its line
// unless the string is empty on the wire.
void printString(SampleRecord& r, const char* key, char* buf, size_t size) {
  if (readString(r, buf, size) != 0) textStr(key, buf);
}

void readRawAddress(SampleRecord& r, Address& a, uint32_t type, uint32_t size) {
  a = Address{};
  a.type = type;
  std::memcpy(a.bytes, takeBytes(r, size), size);
}

// The two socket records differ only in address size and key prefix.
struct SocketKeys {
  const char* extendedType;
  const char* protocol;
  const char* localIp;
  const char* remoteIp;
  const char* localPort;
  const char* remotePort;
};

void decodeSocket(SampleRecord& r, uint32_t addressType, uint32_t addressSize, const SocketKeys& keys) {
  textOut("extendedType %s\n", keys.extendedType);
  textU32(keys.protocol, readU32(r));
  readRawAddress(r, r.srcIP, addressType, addressSize);
  readRawAddress(r, r.dstIP, addressType, addressSize);
  char text[48];
  textStr(keys.localIp, addressToText(r.srcIP, text));
  textStr(keys.remoteIp, addressToText(r.dstIP, text));
  textU32(keys.localPort, readU32(r));
  textU32(keys.remotePort, readU32(r));
  if (config.outputMode == kOutputHttpLog) setCommonLogClient(r.dstIP);
}

bool isUrlWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isUrlAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

const char* URLEncode(const char* in, char* out, size_t capacity) {
  static const char digits[] = "0123456789ABCDEF";
  size_t len = std::strlen(in);
  if (capacity < 3 * len + 1) return "URLEncode: not enough space";
  char* o = out;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (isUrlAlphanumeric(c)) {
      *o++ = static_cast<char>(c);
    } else if (isUrlWhiteSpace(c)) {
      *o++ = '+';
    } else {
      *o++ = '%';
      *o++ = digits[c >> 4];
      *o++ = digits[c & 0xF];
    }
  }
  *o = '\0';
  return out;
}

void decodeSocketIPv4(SampleRecord& r) {
  static const SocketKeys keys{"socket4",          "socket4_ip_protocol", "socket4_local_ip",
                               "socket4_remote_ip", "socket4_local_port",  "socket4_remote_port"};
  decodeSocket(r, kAddressIPv4, 4, keys);
}

void decodeSocketIPv6(SampleRecord& r) {
  static const SocketKeys keys{"socket6",          "socket6_ip_protocol", "socket6_local_ip",
                               "socket6_remote_ip", "socket6_local_port",  "socket6_remote_port"};
  decodeSocket(r, kAddressIPv6, 16, keys);
}

void decodeMemcacheOperation(SampleRecord& r) {
  textOut("flowSampleType memcache\n");
  textU32("memcache_op_protocol", readU32(r));
  textU32("memcache_op_cmd", readU32(r));
  char key[kMemcacheKeySize];
  if (readString(r, key, sizeof key) != 0) {
    char encoded[kMemcacheKeyEncodedSize];
    textStr("memcache_op_key", URLEncode(key, encoded, sizeof encoded));
  }
  textU32("memcache_op_nkeys", readU32(r));
  textU32("memcache_op_value_bytes", readU32(r));
  textU32("memcache_op_duration_uS", readU32(r));
  textU32("memcache_op_status", readU32(r));
}

void decodeAppTransaction(SampleRecord& r) {
  textOut("flowSampleType CAL\n");
  uint32_t type = readU32(r);
  if (type < kTransactionTypeCount) {
    textStr("transaction_type", kTransactionTypeNames[type]);
  } else {
    textU32("transaction_type", type);
  }
  textU32("depth", readU32(r));
  char pool[kPoolSize];
  printString(r, "pool", pool, sizeof pool);
  char transaction[kTransactionSize];
  printString(r, "transaction", transaction, sizeof transaction);
  char operation[kOperationSize];
  printString(r, "operation", operation, sizeof operation);
  char status[kStatusSize];
  printString(r, "status", status, sizeof status);
  textU64("duration_uS", readU64(r));
}

void decodeHttpRequest(SampleRecord& r) {
  textOut("flowSampleType http\n");
  HttpLogRequest request{};
  request.method = readU32(r);
  textU32("http_method", request.method);
  request.protocol = readU32(r);
  textU32("http_protocol", request.protocol);
  char uri[kHttpUriSize];
  printString(r, "http_uri", uri, sizeof uri);
  char host[kHttpHostSize];
  printString(r, "http_host", host, sizeof host);
  char referrer[kHttpReferrerSize];
  printString(r, "http_referrer", referrer, sizeof referrer);
  char userAgent[kHttpUserAgentSize];
  printString(r, "http_useragent", userAgent, sizeof userAgent);
  char authUser[kHttpAuthUserSize];
  printString(r, "http_authuser", authUser, sizeof authUser);
  char mimeType[kHttpMimeTypeSize];
  printString(r, "http_mimetype", mimeType, sizeof mimeType);
  request.bytes = readU64(r);
  textU64("http_bytes", request.bytes);
  textU32("http_duration_uS", readU32(r));
  request.status = readU32(r);
  textU32("http_status", request.status);
  if (config.outputMode != kOutputHttpLog) return;
  request.uri = uri;
  request.referrer = referrer;
  request.userAgent = userAgent;
  request.authUser = authUser;
  buildCommonLogLine(request);
}
