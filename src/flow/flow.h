// Flow samples: framing of all versions, the flow record decoders, the
// VLAN filter and the hand-over to the output of the current mode.
#pragma once

#include "decode/decode.h"

// Version 5 flow sample (tag 0:1 compact, 0:3 expanded); the reader stands
// on the sample's length word.
void decodeFlowSample(SampleRecord& r, bool expanded);
// Version 2 and 4 flow sample; the reader stands on the sequence number.
void decodeFlowSampleV2V4(SampleRecord& r);

// With a VLAN filter set, whether the sample's input or output VLAN is
// selected; without one, every sample passes.
bool vlanFilterPasses(const SampleRecord& r);
