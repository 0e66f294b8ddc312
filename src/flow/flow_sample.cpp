#include "flow/flow.h"

// Not decoded yet: version 5 samples are passed over by their length.
void decodeFlowSample(SampleRecord& r, bool) {
  uint32_t len = readU32(r);
  skipUnknown(r, "sample", len, r.sampleType_tag);
}

void decodeFlowSampleV2V4(SampleRecord& r) { decodeError(r, "unexpected sample type"); }
