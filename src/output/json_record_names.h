// The names of the JSON objects of flow records and counter blocks, after
// the structure names of the sFlow documents that define them.
#pragma once

#include <cstdint>

// The name of a flow record (flow and discarded packet samples) or a
// counter block by tag (enterprise << 12 | format), or null when the tag
// is not decoded.
const char* flowRecordName(uint32_t tag);
const char* counterBlockName(uint32_t tag);
