// The names of the JSON objects of flow records and counter blocks, after
// the structure names of the sFlow documents that define them.
#pragma once

#include <cstdint>
#include "decode/field_key.h"

// The name of a flow record (flow and discarded packet samples) or a
// counter block by tag (enterprise << 12 | format), as the key of its
// object; empty when the tag is not decoded.
FieldKey flowRecordName(uint32_t tag);
FieldKey counterBlockName(uint32_t tag);
