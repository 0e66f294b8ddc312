// The HTTP common log of output mode 5: one line per version 5 flow
// sample that carried an HTTP request record, in the common log format of
// web servers with referrer and user agent added.
#include "flow/http_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "flow/records.h"

// Kept apart from the rest of the line, so the client and the request can be set in either order;
// writeHttpLogLine joins them.
char commonLogClient[kCommonLogClientChars + 1];
char commonLogLine[kCommonLogLineSize];
bool commonLogReady;

namespace {

// Index 0 and any method above the table stand for an unknown method.
const char* const kHttpMethodNames[] = {"-",   "OPTIONS", "GET",   "HEAD",   "POST",
                                        "PUT", "DELETE",  "TRACE", "CONNECT"};
constexpr uint32_t kHttpMethodCount = sizeof kHttpMethodNames / sizeof kHttpMethodNames[0];

// Method 2 gives GET and 8 gives CONNECT; 9 and above fall back to "-", so the table is not read
// past its end.
const char* httpMethodName(uint32_t method) {
  return method < kHttpMethodCount ? kHttpMethodNames[method] : kHttpMethodNames[0];
}

// The current local time as "%d/%b/%Y:%H:%M:%S %z".
void formatLogTime(char* buf, size_t size) {
  time_t now = time(nullptr);
  struct tm tm;
  // When strftime returns 0 the buffer's content is undefined, so it is made an empty string.
  if (!localtime_r(&now, &tm) || strftime(buf, size, "%d/%b/%Y:%H:%M:%S %z", &tm) == 0) buf[0] = '\0';
}

}  // namespace

void escapeLogField(const char* field, char* out, size_t capacity) {
  static const char digits[] = "0123456789ABCDEF";
  // Even the "-" of an empty field needs two bytes with its NUL.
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
    // A plain char may be negative from 0x80 up, which would spoil the range tests and the index
    // into digits.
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
    // Stops while the NUL still has room, and drops an escape whole instead of cutting it: with
    // capacity 5 and n at 2, a four-byte escape no longer fits.
    if (n + len >= capacity) break;
    std::memcpy(out + n, esc, len);
    n += len;
  }
  out[n] = '\0';
}

void setCommonLogClient(const Address& remote) {
  char text[48];
  addressToText(remote, text);
  std::snprintf(commonLogClient, sizeof commonLogClient, "%s", text);
}

void buildCommonLogLine(const HttpLogRequest& request) {
  char time[200];
  char uri[kHttpUriSize * 4];
  char referrer[kHttpReferrerSize * 4];
  char userAgent[kHttpUserAgentSize * 4];
  char authUser[kHttpAuthUserSize * 4];
  formatLogTime(time, sizeof time);
  escapeLogField(request.uri, uri, sizeof uri);
  escapeLogField(request.referrer, referrer, sizeof referrer);
  escapeLogField(request.userAgent, userAgent, sizeof userAgent);
  escapeLogField(request.authUser, authUser, sizeof authUser);
  // Protocol 1001 prints as HTTP/1.1, from 1001 / 1000 and 1001 % 1000. The four escaped fields
  // take at most 2424 bytes together, which leaves ample room for the time and the numbers.
  std::snprintf(commonLogLine, sizeof commonLogLine, "- %s [%s] \"%s %s HTTP/%u.%u\" %u %llu \"%s\" \"%s\"",
                authUser, time, httpMethodName(request.method), uri, request.protocol / 1000,
                request.protocol % 1000, request.status, static_cast<unsigned long long>(request.bytes),
                referrer, userAgent);
  commonLogReady = true;
}

// Writing the line does not clear the flag, so without this reset between samples the old line
// would be written again. The line's text may stay, as it is read only when the flag is set.
void resetHttpLogState() {
  commonLogReady = false;
  commonLogClient[0] = '\0';
}

void writeHttpLogLine() {
  if (commonLogReady) outFormat("%s %s\n", commonLogClient, commonLogLine);
}
