// The HTTP common log state of output mode 5 and what the application
// records use to fill it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/decode.h"

// Text of the remote address of the last socket record of the flow sample.
constexpr size_t kCommonLogClientChars = 50;
extern char commonLogClient[kCommonLogClientChars + 1];
// Everything of the log line after the client address. Sized for the
// longest line: every byte of the four escaped fields may take 4 bytes.
constexpr size_t kCommonLogLineSize = 4096;
extern char commonLogLine[kCommonLogLineSize];
// Set when an HTTP request record of the flow sample built commonLogLine.
extern bool commonLogReady;

// The fields of an HTTP request record that go into the log line; the
// strings are NUL-terminated, an empty one is logged as "-".
struct HttpLogRequest {
  uint32_t method;
  uint32_t protocol;  // major * 1000 + minor
  const char* uri;
  const char* referrer;
  const char* userAgent;
  const char* authUser;
  uint64_t bytes;
  uint32_t status;
};

// Field limits of the HTTP request record (characters kept + 1).
constexpr size_t kHttpUriSize = 255;
constexpr size_t kHttpHostSize = 32;
constexpr size_t kHttpReferrerSize = 255;
constexpr size_t kHttpUserAgentSize = 64;
constexpr size_t kHttpAuthUserSize = 32;
constexpr size_t kHttpMimeTypeSize = 32;

void setCommonLogClient(const Address& remote);
void buildCommonLogLine(const HttpLogRequest& request);

// Writes a field of the log line into out (capacity 4 * strlen + 1 at
// least, else it is cut): "-" when empty, \" and \\ for quote and
// backslash, \xHH for every byte outside printable ASCII.
void escapeLogField(const char* field, char* out, size_t capacity);

// URL encoding of a memcache key: letters and digits unchanged, white
// space as "+", every other byte as "%HH". Returns out, or a fixed
// message when capacity is below 3 * strlen(in) + 1 (out untouched).
const char* URLEncode(const char* in, char* out, size_t capacity);
