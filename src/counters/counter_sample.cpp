#include "counters/counters.h"

// Not decoded yet: version 5 samples are passed over by their length.
void decodeCounterSample(SampleRecord& r, bool) {
  uint32_t len = readU32(r);
  skipUnknown(r, "sample", len, r.sampleType_tag);
}

void decodeCounterSampleV2V4(SampleRecord& r) { decodeError(r, "unexpected sample type"); }
