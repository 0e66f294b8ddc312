// A field's key as the decoders hand it over: its text, its length and a
// hash of it. For the keys written in the decoders as literals, all three
// are worked out when the program is compiled; keys built while decoding
// (an adapter's MAC_N) are measured and hashed when they are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class FieldKey {
 public:
  // The empty key.
  constexpr FieldKey() : FieldKey(std::string_view()) {}
  // A key written as a literal: FieldKey k = "ifIndex";
  consteval FieldKey(const char* text) : FieldKey(std::string_view(text)) {}
  // A key built at run time; its text must last as long as the call it
  // is passed to.
  constexpr explicit FieldKey(std::string_view text)
      : text_(text.data() ? text.data() : ""), length_(static_cast<uint32_t>(text.size())), hash_(hashOf(text)) {}

  constexpr std::string_view view() const { return {text_, length_}; }
  constexpr operator std::string_view() const { return view(); }
  constexpr const char* data() const { return text_; }
  constexpr size_t size() const { return length_; }
  // Equal keys hash alike: FNV-1a of the text, its bits then mixed so
  // that the high ones depend on every byte.
  constexpr uint32_t hash() const { return hash_; }

  static constexpr uint32_t hashOf(std::string_view text) {
    uint32_t h = 2166136261u;
    for (char c : text) {
      h ^= static_cast<uint8_t>(c);
      h *= 16777619u;
    }
    return (h ^ (h >> 16)) * 0x9E3779B1u;
  }

 private:
  const char* text_;
  uint32_t length_;
  uint32_t hash_;
};
