// A transport that takes each output line as one message, keyed by the
// agent that sent the sample (a Kafka producer). The line-format outputs
// hand their lines whole to OutputBuffer::putLine, which passes them here
// instead of buffering bytes when the buffer has a message target.
#pragma once

#include <string_view>

#include "decode/decode.h"

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // `value` is the line without its newline, or the binary record whole.
  virtual void message(const Address& agent, std::string_view value) = 0;
};
