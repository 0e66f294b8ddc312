#include "output/samples/http_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Text of the client address (an IPv6 address takes 39 characters).
constexpr size_t kClientChars = 50;
// The log line after the client address. Sized for the longest line:
// every byte of the four escaped fields may take 4 bytes.
constexpr size_t kLogLineSize = 4096;

// Index 0 and any method above the table stand for an unknown method.
const char* const kHttpMethodNames[] = {"-",   "OPTIONS", "GET",   "HEAD",   "POST",
                                        "PUT", "DELETE",  "TRACE", "CONNECT"};
constexpr uint32_t kHttpMethodCount = sizeof kHttpMethodNames / sizeof kHttpMethodNames[0];

const char* httpMethodName(uint32_t method) {
  return method < kHttpMethodCount ? kHttpMethodNames[method] : kHttpMethodNames[0];
}

// The local time of `micros` (microseconds since 1970) as
// "%d/%b/%Y:%H:%M:%S %z", in whole seconds rounded down.
void formatLogTime(int64_t micros, char* buf, size_t size) {
  int64_t seconds = micros / 1000000;
  if (micros % 1000000 < 0) --seconds;
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm) || strftime(buf, size, "%d/%b/%Y:%H:%M:%S %z", &tm) == 0) buf[0] = '\0';
}

}  // namespace

void escapeLogField(const char* field, char* out, size_t capacity) {
  static constexpr char digits[] = "0123456789ABCDEF";
  if (capacity < 2) {
    if (capacity) out[0] = '\0';
    return;
  }
  if (field[0] == '\0') {
    std::memcpy(out, "-", 2);
    return;
  }
  size_t n = 0;
  for (const char* p = field; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    char esc[4];
    size_t len = 0;
    if (c == '"' || c == '\\') {
      esc[len++] = '\\';
      esc[len++] = static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      esc[len++] = '\\';
      esc[len++] = 'x';
      esc[len++] = digits[c >> 4];
      esc[len++] = digits[c & 0xF];
    } else {
      esc[len++] = static_cast<char>(c);
    }
    if (n + len >= capacity) break;
    std::memcpy(out + n, esc, len);
    n += len;
  }
  out[n] = '\0';
}

void HttpLogSink::flowSample(const SampleRecord& r) {
  if (!r.application.hasHttpRequest) return;
  // Without a socket record the client is missing: "-", as the log writes
  // every missing field.
  char client[kClientChars + 1] = "-";
  if (r.application.hasSocketRemote) {
    char text[48];
    std::snprintf(client, sizeof client, "%s", addressToText(r.application.socketRemote, text));
  }
  char time[200];
  char uri[kHttpUriSize * 4];
  char referrer[kHttpReferrerSize * 4];
  char userAgent[kHttpUserAgentSize * 4];
  char authUser[kHttpAuthUserSize * 4];
  formatLogTime(r.datagram.timeMicros, time, sizeof time);
  escapeLogField(r.application.httpUri, uri, sizeof uri);
  escapeLogField(r.application.httpReferrer, referrer, sizeof referrer);
  escapeLogField(r.application.httpUserAgent, userAgent, sizeof userAgent);
  escapeLogField(r.application.httpAuthUser, authUser, sizeof authUser);
  // The current request's status is signed, the deprecated one's not.
  char status[12];
  if (r.application.httpStatusSigned) {
    std::snprintf(status, sizeof status, "%d", static_cast<int32_t>(r.application.httpStatus));
  } else {
    std::snprintf(status, sizeof status, "%u", r.application.httpStatus);
  }
  char line[kLogLineSize];
  std::snprintf(line, sizeof line, "- %s [%s] \"%s %s HTTP/%u.%u\" %s %llu \"%s\" \"%s\"", authUser, time,
                httpMethodName(r.application.httpMethod), uri, r.application.httpProtocol / 1000,
                r.application.httpProtocol % 1000, status, static_cast<unsigned long long>(r.application.httpBytes),
                referrer, userAgent);
  out_.put(client);
  out_.putChar(' ');
  out_.put(line);
  out_.endLine();
}
