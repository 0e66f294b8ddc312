#include <bit>

#include "counters/counter_blocks.h"

namespace {

void decodeLoadAverage(Decoder& d, const char* key) {
  float load = std::bit_cast<float>(readU32(d.record));
  d.real(key, static_cast<double>(load), 3);
}

}  // namespace

void decodePercentage(Decoder& d, const char* key) {
  uint32_t v = readU32(d.record);
  if (v == UINT32_MAX) {
    d.text(key, "unknown");
    return;
  }
  // The quotient is taken in double and then rounded to single precision;
  // the last printed digit depends on that order.
  float percent = static_cast<float>(v / 100.0);
  d.real(key, static_cast<double>(percent), 1);
}

void decodeFields(Decoder& d, std::span<const CounterField> fields) {
  SampleRecord& r = d.record;
  for (const CounterField& f : fields) {
    switch (f.width) {
      case FieldWidth::u32: {
        uint32_t v = readU32(r);
        if (f.store32) r.*f.store32 = v;
        d.u32(f.key, v);
        break;
      }
      case FieldWidth::u64: {
        uint64_t v = readU64(r);
        if (f.store64) r.*f.store64 = v;
        d.u64(f.key, v);
        break;
      }
      case FieldWidth::i32: d.i32(f.key, static_cast<int32_t>(readU32(r))); break;
      case FieldWidth::percentage: decodePercentage(d, f.key); break;
      case FieldWidth::loadAverage: decodeLoadAverage(d, f.key); break;
    }
  }
}
