/*
 * Turns number text into 64-bit integers and splits output into parsed lines; a mismatch fails the
 * running test but lets it go on.
 */
#include "kit/json.h"

#include <gtest/gtest.h>

#include <charconv>

uint64_t Json::u64() const {
  uint64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "1.5" and "1e3" fail here although they are JSON numbers,
  // and so does "-1".
  EXPECT_TRUE(type == Type::Number && r.ec == std::errc{} && r.ptr == text.data() + text.size()) << text;
  return v;
}

int64_t Json::i64() const {
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(type == Type::Number && r.ec == std::errc{} && r.ptr == text.data() + text.size()) << text;
  return v;
}

std::vector<Json> parseJsonLines(const std::string& output) {
  std::vector<Json> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line has no newline";
    if (end == std::string::npos) break;
    std::string_view line(output.data() + start, end - start);
    std::optional<Json> v = parseJson(line);
    EXPECT_TRUE(v && v->isObject()) << "not a JSON object: " << line;
    // A line that does not parse is left out, so later lines move up one index.
    if (v) lines.push_back(std::move(*v));
    start = end + 1;
  }
  return lines;
}
