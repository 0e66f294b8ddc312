// The decoder of one stream of datagrams: the sample record being filled,
// the field-level output (if any), the sample-level output (if any) and
// the VLAN filter. Every record decoder takes it; several decoders may run
// at once, each in its own thread, since nothing here is shared.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "core/settings.h"
#include "decode/decode.h"
#include "decode/field_sink.h"
#include "decode/sample_sink.h"

class Decoder {
 public:
  // Either output may be null: no text dump, or no converted output.
  Decoder(const VlanFilter& vlans, FieldSink* fields, SampleSink* samples)
      : vlans_(vlans), fields_(fields), samples_(samples) {}

  // The datagram being read and the position in it; only the decoders
  // move it.
  XdrReader reader;
  SampleRecord record{};
  // The messages of the last datagram about bad input.
  Diagnostics diagnostics;
  // Inside an 802.11 aggregation record, which may not hold another.
  bool insideAggregation = false;

  // The field-level output, or null; for the few fields whose text is
  // built before it is handed over.
  FieldSink* fields() const { return fields_; }

  // Field events: each costs one test when there is no field-level output
  // (the keys are measured only when there is one).
  void kind(FieldKey key, const char* name) { if (fields_) fields_->kind(key, name); }
  void u32(FieldKey key, uint32_t v) { if (fields_) fields_->u32(key, v); }
  void i32(FieldKey key, int32_t v) { if (fields_) fields_->i32(key, v); }
  void u64(FieldKey key, uint64_t v) { if (fields_) fields_->u64(key, v); }
  void real(FieldKey key, double v, int decimals) { if (fields_) fields_->real(key, v, decimals); }
  void str(FieldKey key, const char* v) { if (fields_) fields_->str(key, v); }
  void strBytes(FieldKey key, const char* v, size_t length) { if (fields_) fields_->strBytes(key, v, length); }
  void address(FieldKey key, const Address& v) { if (fields_) fields_->address(key, v); }
  void mac(FieldKey key, const uint8_t* v) { if (fields_) fields_->mac(key, v); }
  void text(FieldKey key, std::string_view v) { if (fields_) fields_->text(key, v); }
  void beginRecord(FieldKey tagKey, uint32_t tag, FieldKey name) {
    if (fields_) fields_->beginRecord(tagKey, tag, name);
  }
  void endRecord() { if (fields_) fields_->endRecord(); }
  void beginUntaggedRecord(uint32_t tag, FieldKey name) {
    if (fields_) fields_->beginUntaggedRecord(tag, name);
  }

  // Hands the finished sample to the sample-level output; a flow sample
  // only when the VLAN filter selects its input or output VLAN.
  void flowSampleDone() {
    if (samples_ && vlanFilterPasses()) samples_->flowSample(record);
  }
  // A discarded packet sample, under the same VLAN filter as a flow sample.
  void discardSampleDone() {
    if (samples_ && vlanFilterPasses()) samples_->discardSample(record);
  }
  void counterSampleDone() {
    if (counterFields_) counterFields_->endCounterSample(record);
    if (samples_) samples_->counterSample(record);
  }

  // An output that watches the counter samples' fields (or null); the
  // other samples do not pay for it.
  void watchCounterSamples(CounterSampleFields* fields) { counterFields_ = fields; }
  // For one counter sample, the watching output takes the fields in front
  // of the run's own; put back when the sample ends or is abandoned.
  class CounterSampleScope {
   public:
    explicit CounterSampleScope(Decoder& d) : d_(d), saved_(d.fields_) {
      if (!d.counterFields_) return;
      d.counterFields_->beginCounterSample(d.record);
      d.fields_ = d.counterFields_;
    }
    ~CounterSampleScope() { d_.fields_ = saved_; }
    CounterSampleScope(const CounterSampleScope&) = delete;
    CounterSampleScope& operator=(const CounterSampleScope&) = delete;

   private:
    Decoder& d_;
    FieldSink* saved_;
  };

  // With a filter set, whether the sample's input or output VLAN is
  // selected; without one, every sample passes.
  bool vlanFilterPasses() const {
    return !vlans_.active || vlans_.selects(record.switching.inVlan) || vlans_.selects(record.switching.outVlan);
  }

 private:
  const VlanFilter& vlans_;
  FieldSink* fields_;
  SampleSink* samples_;
  CounterSampleFields* counterFields_ = nullptr;
};

// A short line of text built on the stack, for the few fields and notes
// whose text has a shape of its own. Built only for a field-level output.
class ShortText {
 public:
  ShortText& add(std::string_view s) {
    size_t n = s.size() < room() ? s.size() : room();
    for (size_t i = 0; i < n; ++i) buf_[used_++] = s[i];
    return *this;
  }
  ShortText& add(uint32_t v) { return number(v, 10); }
  ShortText& addSigned(int32_t v) {
    if (room() >= 12) used_ = static_cast<size_t>(std::to_chars(buf_ + used_, buf_ + used_ + 12, v).ptr - buf_);
    return *this;
  }
  ShortText& addHex(uint32_t v) { return number(v, 16); }
  // Exactly two hex digits of a byte.
  ShortText& addHexByte(uint8_t b, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const char two[2] = {digits[b >> 4], digits[b & 0xF]};
    return add(std::string_view(two, 2));
  }
  std::string_view view() const { return {buf_, used_}; }

 private:
  static constexpr size_t kCapacity = 160;
  size_t room() const { return kCapacity - used_; }
  ShortText& number(uint32_t v, int base) {
    if (room() >= 11) used_ = static_cast<size_t>(std::to_chars(buf_ + used_, buf_ + used_ + 11, v, base).ptr - buf_);
    return *this;
  }
  char buf_[kCapacity];
  size_t used_ = 0;
};

// Reports "%s (source IP = %s) %s\n" with a hex dump of the datagram to
// the diagnostics and abandons it with recovery code 2.
[[noreturn]] void decodeError(Decoder& d, const char* message);

// A sample, record or block declared `length` bytes long must have used
// exactly that many (rounded up to 4) since `start`; otherwise the report
// "%s length error (expected %d, found %d)\n" to the diagnostics and
// recovery code 3 (the report is made out of line, by lengthMismatch).
[[noreturn]] void lengthMismatch(const Decoder& d, const char* structName, uint32_t length, const uint8_t* start);
inline void checkConsumedLength(const Decoder& d, const char* structName, uint32_t length, const uint8_t* start) {
  if (d.reader.consumedSince(start) != ((uint64_t{length} + 3) & ~uint64_t{3}))
    lengthMismatch(d, structName, length, start);
}

// Type 0 is followed by no bytes (and leaves them zero), 1 by 4, 2 by 16;
// any other type cannot be stepped over: decodeError.
uint32_t readAddress(Decoder& d, Address& a);

// A counted string kept up to size - 1 characters in buf, handed to the
// field-level output unless it is empty on the wire.
void decodeString(Decoder& d, FieldKey key, char* buf, size_t size);

// "skipping unknown STRUCT: TAG len=N" into the field-level output, then
// past the unknown structure.
void skipUnknown(Decoder& d, const char* structName, uint32_t len, uint32_t tag);

// The data source of a flow or counter sample: one word (class in the top
// 8 bits, index in the low 24) or, in the expanded form, a word each,
// taken from `word` (TakenWords or CheckedWords).
template <typename Words>
void decodeSourceId(Decoder& d, bool expanded, Words& word) {
  SampleRecord& r = d.record;
  if (expanded) {
    r.sample.sourceIdClass = word();
    r.sample.sourceIdIndex = word();
  } else {
    uint32_t first = word();
    r.sample.sourceIdClass = first >> 24;
    r.sample.sourceIdIndex = first & 0x00FFFFFF;
  }
  if (FieldSink* f = d.fields()) f->sourceId(r.sample.sourceIdClass, r.sample.sourceIdIndex);
}
inline void decodeSourceId(Decoder& d, bool expanded) {
  CheckedWords word(d.reader);
  decodeSourceId(d, expanded, word);
}
