// Test kit: a strict JSON reader (RFC 8259) for checking the -j lines,
// the one the tests and the fuzz targets share (kit/json_reader.cpp).
// Numbers keep their text, so that 64-bit integers compare exactly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  // A number's text, or a string's decoded bytes: its UTF-8, and each
  // \udcXX escape of the -j lines as the wire byte XX.
  std::string text;
  std::vector<Json> items;
  struct Member;
  std::vector<Member> members;  // in order

  bool isObject() const { return type == Type::Object; }
  bool isArray() const { return type == Type::Array; }
  bool isString() const { return type == Type::String; }
  bool isNumber() const { return type == Type::Number; }
  bool has(std::string_view key) const { return find(key) != nullptr; }
  const Json* find(std::string_view key) const;
  // The member (a null value when missing), the string, the number.
  const Json& operator[](std::string_view key) const;
  const Json& operator[](size_t index) const;
  const std::string& str() const { return text; }
  uint64_t u64() const;
  int64_t i64() const;
};

// A member of an object: its key, then its value.
struct Json::Member {
  std::string first;
  Json second;
};

// The value, or nothing when the text is not exactly one JSON value.
// A key twice in one object is refused as well.
std::optional<Json> parseJson(std::string_view text);

// Each line of -j output parsed; a line that does not parse fails the
// test that called it.
std::vector<Json> parseJsonLines(const std::string& output);
