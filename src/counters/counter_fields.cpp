#include <bit>

#include "counters/counter_blocks.h"

namespace {

void printLoadAverage(Decoder& d, FieldKey key, uint32_t bits) {
  float load = std::bit_cast<float>(bits);
  d.real(key, static_cast<double>(load), 3);
}

void printPercentage(Decoder& d, FieldKey key, uint32_t v) {
  if (v == UINT32_MAX) {
    if (FieldSink* f = d.fields()) f->unknownValue(key);
    return;
  }
  // The quotient is taken in double and then rounded to single precision;
  // the last printed digit depends on that order.
  float percent = static_cast<float>(v / 100.0);
  d.real(key, static_cast<double>(percent), 1);
}

uint32_t fieldBytes(FieldWidth w) { return w == FieldWidth::u64 ? 8 : 4; }

// Takes each field's value from `word`, which gives the next u32 of the
// block, and prints (and stores) it.
template <typename NextWord>
void takeFields(Decoder& d, std::span<const CounterField> fields, NextWord word) {
  SampleRecord& r = d.record;
  for (const CounterField& f : fields) {
    switch (f.width) {
      case FieldWidth::u32: {
        uint32_t v = word();
        if (f.store32) r.interfaceCounters.*f.store32 = v;
        d.u32(f.key, v);
        break;
      }
      case FieldWidth::u64: {
        uint64_t high = word();
        uint64_t v = (high << 32) | word();
        if (f.store64) r.interfaceCounters.*f.store64 = v;
        d.u64(f.key, v);
        break;
      }
      case FieldWidth::i32: d.i32(f.key, static_cast<int32_t>(word())); break;
      case FieldWidth::percentage: printPercentage(d, f.key, word()); break;
      case FieldWidth::loadAverage: printLoadAverage(d, f.key, word()); break;
    }
  }
}

}  // namespace

void decodePercentage(Decoder& d, FieldKey key) { printPercentage(d, key, d.reader.u32()); }

void decodeFields(Decoder& d, std::span<const CounterField> fields) {
  SampleRecord& r = d.record;
  uint32_t size = 0;
  for (const CounterField& f : fields) size += fieldBytes(f.width);
  if (d.reader.bytesLeft() >= size) {
    // The whole block is there: taken once through the reader, its words
    // are read from the bytes taken.
    const uint8_t* p = d.reader.takeBytes(size);
    if (!d.fields()) {
      // Nothing is printed: only the values the sample record keeps.
      for (const CounterField& f : fields) {
        if (f.store32) r.interfaceCounters.*f.store32 = loadBigEndian32(p);
        if (f.store64) r.interfaceCounters.*f.store64 = (uint64_t{loadBigEndian32(p)} << 32) | loadBigEndian32(p + 4);
        p += fieldBytes(f.width);
      }
      return;
    }
    takeFields(d, fields, [&p] {
      uint32_t v = loadBigEndian32(p);
      p += 4;
      return v;
    });
    return;
  }
  // A block cut short: each word is read (and printed) until the bytes
  // run out, and the datagram is abandoned there.
  takeFields(d, fields, [&d] { return d.reader.u32(); });
}
