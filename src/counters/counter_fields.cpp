#include <bit>

#include "counters/counter_blocks.h"

namespace {

void decodeLoadAverage(SampleRecord& r, const char* key) {
  float load = std::bit_cast<float>(readU32(r));
  textOut("%s %.3f\n", key, static_cast<double>(load));
}

}  // namespace

void decodePercentage(SampleRecord& r, const char* key) {
  uint32_t v = readU32(r);
  if (v == UINT32_MAX) {
    textOut("%s unknown\n", key);
    return;
  }
  // The quotient is taken in double and then rounded to single precision;
  // the last printed digit depends on that order.
  float percent = static_cast<float>(v / 100.0);
  textOut("%s %.1f\n", key, percent);
}

void decodeFields(SampleRecord& r, std::span<const CounterField> fields) {
  for (const CounterField& f : fields) {
    switch (f.width) {
      case FieldWidth::u32: {
        uint32_t v = readU32(r);
        if (f.store32) r.*f.store32 = v;
        textU32(f.key, v);
        break;
      }
      case FieldWidth::u64: {
        uint64_t v = readU64(r);
        if (f.store64) r.*f.store64 = v;
        textU64(f.key, v);
        break;
      }
      case FieldWidth::percentage: decodePercentage(r, f.key); break;
      case FieldWidth::loadAverage: decodeLoadAverage(r, f.key); break;
    }
  }
}
