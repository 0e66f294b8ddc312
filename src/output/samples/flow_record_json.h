// The flow record as one line of JSON: the keys of docs/flow.proto's
// fields in the order of the field table, each always present, rendered
// as goflow2's JSON renders them (addresses and MACs as text, the type,
// EtherType, protocol and layers by name, src_net/dst_net as prefixes,
// lists as arrays). Two keys beyond that message name the interfaces,
// "in_if_name" and "out_if_name", when the agent has sent their names.
#pragma once

#include "output/samples/flow_record.h"
#include "output/fields/json_text.h"

// Room for the longest line: every list of the record lies in one
// datagram (at most 64 KiB) and takes at most three times its bytes.
constexpr size_t kMaxJsonRecordSize = 256 * 1024;

// Appends the line, ending in a newline, to `out`; `out` remembers when
// it did not fit.
void writeJsonRecord(const FlowRecord& record, JsonText& out);
