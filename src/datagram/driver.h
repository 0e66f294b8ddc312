// The datagram driver: the header of versions 2, 4 and 5 and the walk over
// the samples, each handed to the flow or counter sample decoder.
#pragma once

#include <cstdint>

#include "datagram/agent_stats.h"
#include "decode/decoder.h"

// A datagram as received or read from a capture file.
struct Datagram {
  const uint8_t* bytes;
  uint32_t size;
  Address source;       // the sender
  int64_t captureTime;  // seconds of the capture record, 0 when received live
  int64_t timeMicros;   // microseconds since 1970 of the capture record or the receipt
  uint16_t sourcePort = 0;  // the sender's UDP port, when known
};

// Decodes the datagram into the decoder's outputs. A datagram that does not
// decode is reported in the decoder's diagnostics ("caught exception: N")
// and left; returns 0, or the recovery code that ended it. The diagnostics
// hold only this datagram's messages afterwards. With `stats`, the
// datagram, its samples and its errors are counted there.
int decodeDatagram(Decoder& d, const Datagram& datagram, AgentStats* stats = nullptr);
