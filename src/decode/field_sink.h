// A field-level output (the text dump): it receives every field of a
// datagram as the decoders read it, in wire order, framed by datagram,
// sample and record events. Keys are the text dump's keys.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/decode.h"
#include "decode/field_key.h"

// How an item of a list is written.
enum class ListItem : uint8_t {
  number,         // a 32-bit number: AS numbers, communities
  mplsLabel,      // an MPLS label stack entry: label.exp.bottom.ttl
  vlanTag,        // an 802.1Q tag word: 0xTPID.priority.CFI.VLAN
};

// The name handed over with a record whose tag no decoder knows.
inline constexpr FieldKey kUnknownRecordName = "unknown_record";

class FieldSink {
 public:
  virtual ~FieldSink() = default;

  // The datagram (its sender, size and capture time are known when it
  // begins); aborted when a decode error ended it early.
  virtual void beginDatagram(const SampleRecord::DatagramHeader& datagram) = 0;
  virtual void endDatagram(bool aborted) = 0;
  // A sample; endSample follows only when the sample was decoded whole.
  virtual void beginSample(uint32_t tag) = 0;
  virtual void endSample() = 0;
  // A tagged flow record or counter block of a version 5 sample, with
  // the name of its structure (kUnknownRecordName for a tag no decoder
  // knows).
  virtual void beginRecord(FieldKey tagKey, uint32_t tag, FieldKey name) = 0;
  virtual void endRecord() = 0;
  // A version 2 or 4 structure without a tag of its own begins, named by
  // the tag of its version 5 equivalent; its fields follow until the next
  // one or the end of the sample. The text dump writes no line for it.
  virtual void beginUntaggedRecord(uint32_t /*tag*/, FieldKey /*name*/) {}

  // What kind of sample or record follows, e.g. ("extendedType", "SWITCH"):
  // names of this program's own, which need no escaping.
  virtual void kind(FieldKey key, std::string_view name) = 0;
  virtual void u32(FieldKey key, uint32_t value) = 0;
  virtual void i32(FieldKey key, int32_t value) = 0;
  virtual void u64(FieldKey key, uint64_t value) = 0;
  virtual void real(FieldKey key, double value, int decimals) = 0;
  // A string from the wire (NUL-terminated, not yet escaped).
  virtual void str(FieldKey key, const char* value) = 0;
  // A string from the wire with its length, NUL bytes included; outputs
  // that stop at the first NUL take it as str().
  virtual void strBytes(FieldKey key, const char* value, size_t /*length*/) { str(key, value); }
  virtual void address(FieldKey key, const Address& value) = 0;
  virtual void mac(FieldKey key, const uint8_t* mac) = 0;
  // Raw bytes, e.g. a sampled packet header.
  virtual void bytes(FieldKey key, const uint8_t* data, uint32_t length) = 0;
  virtual void sourceId(uint32_t sourceClass, uint32_t sourceIndex) = 0;
  // A value of a shape of its own, already formatted.
  virtual void text(FieldKey key, std::string_view value) = 0;
  // A number that the text dump writes in hex, as "0x" and lowercase
  // digits without padding (the IPv6 flow label).
  virtual void hexNumber(FieldKey key, uint32_t value) {
    char digits[2 + 8];
    auto end = std::to_chars(digits + 2, digits + sizeof digits, value, 16).ptr;
    digits[0] = '0';
    digits[1] = 'x';
    text(key, std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // An interface of a flow sample in a format other than a plain ifIndex:
  // the interface field's value (a drop reason code, a number of
  // interfaces) and the format's word ("dropCode", "multiple",
  // "format==3"). The text dump writes `shown`, the word and the value
  // ("dropCode 3", "multiple >1"); the JSON lines write the value and the
  // word under keys of their own.
  virtual void formattedPort(FieldKey key, FieldKey /*formatKey*/, std::string_view /*format*/, uint32_t /*value*/,
                             std::string_view shown) {
    text(key, shown);
  }
  // A number whose value the text dump writes as a word (an IPv6 payload
  // length of 0, "<jumbo>"); the JSON lines write the number.
  virtual void numberShownAsWord(FieldKey key, uint32_t /*value*/, std::string_view word) { text(key, word); }
  // A value that the agent gives as unknown: the text dump writes
  // "unknown", the JSON lines leave the key out.
  virtual void unknownValue(FieldKey key) { text(key, "unknown"); }
  // A line about the decode itself, e.g. an unknown record skipped.
  virtual void note(std::string_view line) = 0;

  // A list under one key, optionally in segments (the AS path's sequences
  // and sets); items of a list without segments follow beginList directly.
  virtual void beginList(FieldKey key) = 0;
  virtual void beginSegment(bool isSet) = 0;
  virtual void item(ListItem kind, uint32_t value) = 0;
  virtual void endSegment() = 0;
  virtual void endList() = 0;
};

// A field-level output that watches the counter samples only: during each
// counter sample it receives the fields in front of the run's own
// field-level output (to which it passes them on), framed by these two
// calls instead of the sample events.
class CounterSampleFields : public FieldSink {
 public:
  virtual void beginCounterSample(const SampleRecord& record) = 0;
  // The sample was decoded whole.
  virtual void endCounterSample(const SampleRecord& record) = 0;
};
