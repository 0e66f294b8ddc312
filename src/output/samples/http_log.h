// -H: one line per version 5 flow sample that carried an HTTP request
// record, in the common log format of web servers with referrer and user
// agent added; the client is the remote address of the sample's last
// socket record, "-" without one. The time is the datagram's: its capture
// record's when read from a file, its receipt's when received.
#pragma once

#include <cstddef>

#include "decode/sample_sink.h"
#include "output/transport/output_buffer.h"

class HttpLogSink final : public SampleSink {
 public:
  explicit HttpLogSink(OutputBuffer& out) : out_(out) {}
  void flowSample(const SampleRecord& r) override;

 private:
  OutputBuffer& out_;
};

// Writes a field of the log line into out (capacity 4 * strlen + 1 at
// least, else it is cut): "-" when empty, \" and \\ for quote and
// backslash, \xHH for every byte outside printable ASCII.
void escapeLogField(const char* field, char* out, size_t capacity);
