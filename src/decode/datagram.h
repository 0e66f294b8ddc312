// A datagram as received from a socket or read from a capture file: what
// the receiver, the queues between threads, the capture reader, the
// forwarder and the decoder hand each other. The bytes are not owned.
#pragma once

#include <cstdint>

#include "decode/decode.h"

struct Datagram {
  const uint8_t* bytes;
  uint32_t size;
  Address source;           // the sender
  int64_t captureTime;      // seconds of the capture record, 0 when received live
  int64_t timeMicros;       // microseconds since 1970 of the capture record or the receipt
  uint16_t sourcePort = 0;  // the sender's UDP port, when known
};
