// Counter samples: framing of all versions and every counter block.
#pragma once

#include "decode/decoder.h"

// Version 5 counter sample (tag 0:2 compact, 0:4 expanded); the reader
// stands on the sample's length word.
void decodeCounterSample(Decoder& d, bool expanded);
// Version 2 and 4 counter sample; the reader stands on the sequence number.
void decodeCounterSampleV2V4(Decoder& d);
