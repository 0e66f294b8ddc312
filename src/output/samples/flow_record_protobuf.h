// The flow record as protobuf (docs/flow.proto, message flowpb.FlowMessage),
// written directly: fields in the order of their numbers, a field at its
// default (0, empty) left out, lists of numbers packed, as proto3 writes
// them. Each message goes out length-delimited: its size as a varint in
// front, the framing that ClickHouse's Protobuf format reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/samples/flow_record.h"

// Room for a length-delimited record: every list of the record lies in
// one datagram (at most 64 KiB), whose words take at most five bytes each
// once encoded and SRv6 segments 19 for 16. A record that could need more
// is not written.
constexpr size_t kMaxProtobufRecordSize = 192 * 1024;

// The length-delimited record, written into `buffer` of `capacity` bytes:
// where it starts there (within the first five bytes), and its size; size
// 0 when it does not fit.
struct EncodedRecord {
  const uint8_t* data;
  size_t size;
};
EncodedRecord writeProtobufRecord(const FlowRecord& record, uint8_t* buffer, size_t capacity);
