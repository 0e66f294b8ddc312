// Rows of a decoder table found by their tag (enterprise << 12 | format):
// the tags of enterprise 0 through a table of row numbers made when the
// program is compiled, the others by a search of the rows. Each tag may
// stand in one row only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

template <const auto& kRows>
class RowsByTag {
  using Row = std::remove_cvref_t<decltype(kRows[0])>;
  static constexpr uint8_t kNone = 0xFF;
  static_assert(std::size(kRows) < kNone, "too many rows for a one-byte index");

  // The tags below this one are found through the index.
  static constexpr uint32_t kIndexedTags = [] {
    uint32_t end = 0;
    for (const Row& row : kRows)
      if (row.tag < 4096 && row.tag + 1 > end) end = row.tag + 1;
    return end;
  }();

  static constexpr std::array<uint8_t, kIndexedTags> kRowOfTag = [] {
    std::array<uint8_t, kIndexedTags> rows{};
    rows.fill(kNone);
    for (size_t i = 0; i < std::size(kRows); ++i) {
      const uint32_t tag = kRows[i].tag;
      if (tag >= kIndexedTags) continue;
      if (rows[tag] != kNone) throw "a tag stands in two rows";
      rows[tag] = static_cast<uint8_t>(i);
    }
    return rows;
  }();

 public:
  // The row of a tag, or null.
  static constexpr const Row* find(uint32_t tag) {
    if (tag < kIndexedTags) {
      const uint8_t row = kRowOfTag[tag];
      return row == kNone ? nullptr : &kRows[row];
    }
    for (const Row& row : kRows)
      if (row.tag == tag) return &row;
    return nullptr;
  }
};
