// Flow samples: framing of all versions and the walk over their records;
// the finished sample goes to the decoder's sample-level output.
#pragma once

#include "decode/decoder.h"

// Version 5 flow sample (tag 0:1 compact, 0:3 expanded); the reader stands
// on the sample's length word.
void decodeFlowSample(Decoder& d, bool expanded);
// Version 2 and 4 flow sample; the reader stands on the sequence number.
void decodeFlowSampleV2V4(Decoder& d);
// Version 5 discarded packet sample (tag 0:5); the reader stands on the
// sample's length word.
void decodeDiscardSample(Decoder& d);
// The walk over `count` version 5 flow records, each dispatched by tag and
// checked against its length.
void decodeFlowRecords(Decoder& d, uint32_t count);
