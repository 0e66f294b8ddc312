// The datagram driver: the header of versions 2, 4 and 5 and the walk over
// the samples, each handed to the flow or counter sample decoder.
#pragma once

#include <cstdint>

#include "datagram/agent_stats.h"
#include "decode/datagram.h"
#include "decode/decoder.h"

// Decodes the datagram into the decoder's outputs. A datagram that does not
// decode is reported in the decoder's diagnostics ("caught exception: N")
// and left; returns 0, or the recovery code that ended it. The diagnostics
// hold only this datagram's messages afterwards. With `stats`, the
// datagram, its samples and its errors are counted there.
int decodeDatagram(Decoder& d, const Datagram& datagram, AgentStats* stats = nullptr);
