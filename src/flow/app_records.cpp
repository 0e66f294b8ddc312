// Application flow records: IPv4 and IPv6 sockets (0:2100, 0:2101),
// memcache operation (0:2200), HTTP request (0:2201) and application
// transaction (4300:5); the current HTTP request (0:2206), the proxy
// records (0:2207, 0:2102, 0:2103), application operations (0:2202 to
// 0:2205) and TCP info (0:2209). The socket and both HTTP request records
// also keep what the HTTP common log needs in the sample record.
#include <cstring>

#include "flow/records.h"

namespace {

constexpr size_t kMemcacheKeySize = 255;
// Worst case for URLEncode(): three output characters for each of 255, plus the NUL, is 766.
constexpr size_t kMemcacheKeyEncodedSize = 766;
constexpr size_t kPoolSize = 32;
constexpr size_t kTransactionSize = 128;
constexpr size_t kOperationSize = 128;
constexpr size_t kStatusSize = 64;

// Indexed by the type number on the wire, so the order must not change.
const char* const kTransactionTypeNames[] = {"OTHER", "START", "END", "ATOMIC", "EVENT"};
constexpr uint32_t kTransactionTypeCount = sizeof kTransactionTypeNames / sizeof kTransactionTypeNames[0];

// Reads an address without a type word of its own; the caller supplies type and size, and size
// must fit a.bytes. takeBytes() checks the bytes left before the copy and abandons the datagram
// when they are short.
void readRawAddress(XdrReader& in, Address& a, uint32_t type, uint32_t size) {
  a = Address{};
  a.type = type;
  std::memcpy(a.bytes, in.takeBytes(size), size);
}

// The two socket records differ only in address size and key prefix.
struct SocketKeys {
  // The word printed for the record's kind, a value rather than a key.
  const char* extendedType;
  FieldKey protocol;
  FieldKey localIp;
  FieldKey remoteIp;
  FieldKey localPort;
  FieldKey remotePort;
};

// The local and remote addresses are kept as the sample's source and
// destination, as a sampled header would give them.
void decodeSocket(Decoder& d, uint32_t addressType, uint32_t addressSize, const SocketKeys& keys) {
  SampleRecord& r = d.record;
  d.kind("extendedType", keys.extendedType);
  d.u32(keys.protocol, d.reader.u32());
  // Both addresses are read before either is printed, so a record cut inside the second prints
  // neither.
  readRawAddress(d.reader, r.packet.srcIP, addressType, addressSize);
  readRawAddress(d.reader, r.packet.dstIP, addressType, addressSize);
  d.address(keys.localIp, r.packet.srcIP);
  d.address(keys.remoteIp, r.packet.dstIP);
  d.u32(keys.localPort, d.reader.u32());
  d.u32(keys.remotePort, d.reader.u32());
  // Set only after the last port was read; a record cut short does not reach it.
  r.application.hasSocketRemote = 1;
  r.application.socketRemote = r.packet.dstIP;
}

// Space, and the range 0x09 to 0x0D: tab, line feed, vertical tab, form feed and carriage return.
bool isUrlWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isUrlAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Encodes a NUL-terminated string: letters and digits stay, white space becomes '+', and other
// bytes become %XX, '-' and '.' included. "a b/" gives "a+b%2F". The result is out, or a message
// text when the buffer is too small, so callers must use the returned pointer rather than out.
const char* URLEncode(const char* in, char* out, size_t capacity) {
  static constexpr char digits[] = "0123456789ABCDEF";
  size_t len = std::strlen(in);
  // Asks for the worst case whatever the text holds: 4 characters need 13 bytes, even if none is
  // escaped. Nothing is written to out when this fails.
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

void decodeSocketIPv4(Decoder& d) {
  // Initialised in the order of SocketKeys: the kind word first, then the keys. Swapping two
  // entries would print values under the wrong names.
  static constexpr SocketKeys keys{"socket4",          "socket4_ip_protocol", "socket4_local_ip",
                               "socket4_remote_ip", "socket4_local_port",  "socket4_remote_port"};
  decodeSocket(d, kAddressIPv4, 4, keys);
}

void decodeSocketIPv6(Decoder& d) {
  static constexpr SocketKeys keys{"socket6",          "socket6_ip_protocol", "socket6_local_ip",
                               "socket6_remote_ip", "socket6_local_port",  "socket6_remote_port"};
  decodeSocket(d, kAddressIPv6, 16, keys);
}

// Prints the key URL-encoded and the other fields as plain numbers. Each read moves the reader on,
// so the calls must stay in wire order.
void decodeMemcacheOperation(Decoder& d) {
  d.kind("flowSampleType", "memcache");
  d.u32("memcache_op_protocol", d.reader.u32());
  d.u32("memcache_op_cmd", d.reader.u32());
  char key[kMemcacheKeySize];
  // readString() must stand first: it moves past the key even when d.fields() is false, and the
  // numbers below would otherwise be read from the key's bytes. It returns the length on the wire,
  // so a key of 300 bytes returns 300 while 254 characters are kept. An empty key prints no line.
  if (d.reader.readString(key, sizeof key) != 0 && d.fields()) {
    char encoded[kMemcacheKeyEncodedSize];
    d.str("memcache_op_key", URLEncode(key, encoded, sizeof encoded));
  }
  d.u32("memcache_op_nkeys", d.reader.u32());
  d.u32("memcache_op_value_bytes", d.reader.u32());
  d.u32("memcache_op_duration_uS", d.reader.u32());
  d.u32("memcache_op_status", d.reader.u32());
}

void decodeAppTransaction(Decoder& d) {
  d.kind("flowSampleType", "CAL");
  uint32_t type = d.reader.u32();
  // A known type prints as its name, a later one as its number: 3 gives "ATOMIC", 7 gives 7. The
  // check also keeps the index inside the table.
  if (type < kTransactionTypeCount) {
    d.str("transaction_type", kTransactionTypeNames[type]);
  } else {
    d.u32("transaction_type", type);
  }
  d.u32("depth", d.reader.u32());
  char pool[kPoolSize];
  decodeString(d, "pool", pool, sizeof pool);
  char transaction[kTransactionSize];
  decodeString(d, "transaction", transaction, sizeof transaction);
  char operation[kOperationSize];
  decodeString(d, "operation", operation, sizeof operation);
  char status[kStatusSize];
  decodeString(d, "status", status, sizeof status);
  d.u64("duration_uS", d.reader.u64());
}

// Prints the request and keeps most of it in r.application for the log. Strings that are kept are
// decoded straight into their record fields, so the size of a field also limits what is printed.
void decodeHttpRequest(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "http");
  r.application.httpMethod = d.reader.u32();
  d.u32("http_method", r.application.httpMethod);
  r.application.httpProtocol = d.reader.u32();
  d.u32("http_protocol", r.application.httpProtocol);
  decodeString(d, "http_uri", r.application.httpUri, sizeof r.application.httpUri);
  // The host is printed but not kept; it still has to be decoded here, because the referrer starts
  // where it ends.
  char host[kHttpHostSize];
  decodeString(d, "http_host", host, sizeof host);
  decodeString(d, "http_referrer", r.application.httpReferrer, sizeof r.application.httpReferrer);
  decodeString(d, "http_useragent", r.application.httpUserAgent, sizeof r.application.httpUserAgent);
  decodeString(d, "http_authuser", r.application.httpAuthUser, sizeof r.application.httpAuthUser);
  char mimeType[kHttpMimeTypeSize];
  decodeString(d, "http_mimetype", mimeType, sizeof mimeType);
  r.application.httpBytes = d.reader.u64();
  d.u64("http_bytes", r.application.httpBytes);
  d.u32("http_duration_uS", d.reader.u32());
  r.application.httpStatus = d.reader.u32();
  d.u32("http_status", r.application.httpStatus);
  // Written by both request decoders, so the last request record decoded decides how the status
  // was read; here it was printed as unsigned.
  r.application.httpStatusSigned = 0;
  // Set last, so a request cut short does not mark the record as holding one, though some fields
  // may already have been overwritten.
  r.application.hasHttpRequest = 1;
}

// ---- The current HTTP request, the proxy records, application operations
// and TCP info (0:2206, 0:2207, 0:2102, 0:2103, 0:2202 to 0:2205, 0:2209).

namespace {

// Buffers of the current records: the longest kept string plus its NUL.
constexpr size_t kHttpCurrentUriSize = 256;
constexpr size_t kHttpCurrentHostSize = 65;
constexpr size_t kHttpCurrentReferrerSize = 256;
constexpr size_t kHttpCurrentUserAgentSize = 129;
constexpr size_t kHttpCurrentXffSize = 65;
constexpr size_t kHttpCurrentAuthUserSize = 33;
constexpr size_t kHttpCurrentMimeTypeSize = 65;
constexpr size_t kAppNameSize = 33;
constexpr size_t kAppOperationSize = 33;
constexpr size_t kAppAttributesSize = 256;
constexpr size_t kAppStatusDescrSize = 65;
constexpr size_t kAppActorSize = 65;

// Keeps what the common log takes of a string in a sample record field:
// at most size - 1 characters, as the deprecated request keeps them.
void keepForLog(char* field, size_t size, const char* text) {
  // size must be at least 1, or size - 1 would wrap round. With a size of 8, a text of 10
  // characters keeps the first 7 and puts the NUL at field[7].
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// A socket record of a proxy's downstream connection: printed only, so
// the sample's addresses and the log's client stay those of the request.
void decodeProxySocket(Decoder& d, uint32_t addressType, uint32_t addressSize, const SocketKeys& keys) {
  d.kind("extendedType", keys.extendedType);
  d.u32(keys.protocol, d.reader.u32());
  // Local variables, where decodeSocket() writes to r.packet; using the record here would replace
  // the addresses set by the request's own socket record.
  Address local;
  Address remote;
  readRawAddress(d.reader, local, addressType, addressSize);
  readRawAddress(d.reader, remote, addressType, addressSize);
  d.address(keys.localIp, local);
  d.address(keys.remoteIp, remote);
  d.u32(keys.localPort, d.reader.u32());
  d.u32(keys.remotePort, d.reader.u32());
}

// The application, operation and attributes of an operation context.
void printAppContext(Decoder& d, FieldKey nameKey, FieldKey operationKey, FieldKey attributesKey) {
  // Each string gets its own buffer and is printed before the next is read, so a context cut short
  // still shows its earlier strings. The keys come from the caller because an operation and its
  // parent share this layout.
  char name[kAppNameSize];
  decodeString(d, nameKey, name, sizeof name);
  char operation[kAppOperationSize];
  decodeString(d, operationKey, operation, sizeof operation);
  char attributes[kAppAttributesSize];
  decodeString(d, attributesKey, attributes, sizeof attributes);
}

}  // namespace

// Differs from decodeHttpRequest() in the added http_xff string and request byte count, and in its
// signed status. Strings go to local buffers first, so what is printed follows the sizes above,
// and the log's copies are cut separately at the end.
void decodeHttpRequestCurrent(Decoder& d) {
  SampleRecord& r = d.record;
  d.kind("flowSampleType", "http");
  r.application.httpMethod = d.reader.u32();
  d.u32("http_method", r.application.httpMethod);
  r.application.httpProtocol = d.reader.u32();
  d.u32("http_protocol", r.application.httpProtocol);
  char uri[kHttpCurrentUriSize];
  decodeString(d, "http_uri", uri, sizeof uri);
  char host[kHttpCurrentHostSize];
  decodeString(d, "http_host", host, sizeof host);
  char referrer[kHttpCurrentReferrerSize];
  decodeString(d, "http_referrer", referrer, sizeof referrer);
  char userAgent[kHttpCurrentUserAgentSize];
  decodeString(d, "http_useragent", userAgent, sizeof userAgent);
  // Printed only; no field of the sample record takes it.
  char xff[kHttpCurrentXffSize];
  decodeString(d, "http_xff", xff, sizeof xff);
  char authUser[kHttpCurrentAuthUserSize];
  decodeString(d, "http_authuser", authUser, sizeof authUser);
  char mimeType[kHttpCurrentMimeTypeSize];
  decodeString(d, "http_mimetype", mimeType, sizeof mimeType);
  // Two byte counts follow each other on the wire. The first is only printed, the second is kept
  // as httpBytes, so swapping the reads would put the request's size in the log.
  d.u64("http_request_bytes", d.reader.u64());
  r.application.httpBytes = d.reader.u64();
  d.u64("http_bytes", r.application.httpBytes);
  d.u32("http_duration_uS", d.reader.u32());
  r.application.httpStatus = d.reader.u32();
  // The record keeps the raw 32 bits while the output shows them as signed: 0xFFFFFFFF prints as
  // -1.
  d.i32("http_status", static_cast<int32_t>(r.application.httpStatus));
  // The log keeps the sizes of the deprecated request's fields.
  keepForLog(r.application.httpUri, sizeof r.application.httpUri, uri);
  keepForLog(r.application.httpReferrer, sizeof r.application.httpReferrer, referrer);
  keepForLog(r.application.httpUserAgent, sizeof r.application.httpUserAgent, userAgent);
  keepForLog(r.application.httpAuthUser, sizeof r.application.httpAuthUser, authUser);
  // Tells readers of httpStatus that its bits stand for a signed number, unlike those from
  // decodeHttpRequest().
  r.application.httpStatusSigned = 1;
  // Reached only after every read and copy above, so a request cut short leaves the log strings
  // and both flags as they were.
  r.application.hasHttpRequest = 1;
}

// Prints the proxy's URI and host without touching d.record, so the strings kept for the log stay
// those of the request.
void decodeProxyRequest(Decoder& d) {
  char uri[kHttpCurrentUriSize];
  decodeString(d, "proxy_http_uri", uri, sizeof uri);
  char host[kHttpCurrentHostSize];
  decodeString(d, "proxy_http_host", host, sizeof host);
}

void decodeProxySocketIPv4(Decoder& d) {
  static constexpr SocketKeys keys{"proxy_socket4",          "proxy_socket4_ip_protocol",
                               "proxy_socket4_local_ip",  "proxy_socket4_remote_ip",
                               "proxy_socket4_local_port", "proxy_socket4_remote_port"};
  // The type and the size must agree: 4 bytes for IPv4 here, 16 for IPv6 below. A wrong size would
  // shift the ports and all that follows.
  decodeProxySocket(d, kAddressIPv4, 4, keys);
}

void decodeProxySocketIPv6(Decoder& d) {
  static constexpr SocketKeys keys{"proxy_socket6",          "proxy_socket6_ip_protocol",
                               "proxy_socket6_local_ip",  "proxy_socket6_remote_ip",
                               "proxy_socket6_local_port", "proxy_socket6_remote_port"};
  decodeProxySocket(d, kAddressIPv6, 16, keys);
}

// Reads the operation's context through printAppContext(), then the status text, two 64-bit byte
// counts, the duration and the numeric status. The status text comes well before its number on the
// wire.
void decodeAppOperation(Decoder& d) {
  printAppContext(d, "app_name", "app_operation", "app_attributes");
  char statusDescr[kAppStatusDescrSize];
  decodeString(d, "app_status_descr", statusDescr, sizeof statusDescr);
  d.u64("app_req_bytes", d.reader.u64());
  d.u64("app_resp_bytes", d.reader.u64());
  d.u32("app_duration_uS", d.reader.u32());
  d.u32("app_status", d.reader.u32());
}

// The same three strings as at the start of decodeAppOperation(), under parent keys so that the
// two contexts can be told apart in one sample.
void decodeAppParentContext(Decoder& d) {
  printAppContext(d, "app_parent_name", "app_parent_operation", "app_parent_attributes");
}

// Initiator and target are each a single string and differ only in their key; up to 64 characters
// are kept.
void decodeAppInitiator(Decoder& d) {
  char actor[kAppActorSize];
  decodeString(d, "app_initiator", actor, sizeof actor);
}

void decodeAppTarget(Decoder& d) {
  char actor[kAppActorSize];
  decodeString(d, "app_target", actor, sizeof actor);
}

// Twelve 32-bit words, one for each key in the table. The table's order is the wire order, and its
// length drives both the check and the loop, so a key added to it also raises the bytes required.
// With fewer than 48 bytes left the datagram is abandoned and no field of this record is printed.
void decodeTcpInfo(Decoder& d) {
  static constexpr FieldKey kKeys[] = {
      "tcpinfo_dir",  "tcpinfo_snd_mss", "tcpinfo_rcv_mss", "tcpinfo_unacked",  "tcpinfo_lost",
      "tcpinfo_retrans", "tcpinfo_pmtu", "tcpinfo_rtt",     "tcpinfo_rttvar",   "tcpinfo_snd_cwnd",
      "tcpinfo_reordering", "tcpinfo_min_rtt"};
  // The whole record is checked before its first line.
  d.reader.requireWords(sizeof kKeys / sizeof kKeys[0]);
  for (FieldKey key : kKeys) d.u32(key, d.reader.u32());
}
