// The names of the JSON objects of flow records and counter blocks, after
// the structure names of the sFlow documents that define them.
#pragma once

#include <cstdint>
#include <string_view>

// The name of a flow record (flow and discarded packet samples) or a
// counter block by tag (enterprise << 12 | format), or empty when the tag
// is not decoded.
std::string_view flowRecordName(uint32_t tag);
std::string_view counterBlockName(uint32_t tag);
