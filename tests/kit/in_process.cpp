/*
 * Feeds datagrams to a decoder whose outputs collect in a string, which out() returns and
 * clearOut() empties between checks.
 */
#include "kit/in_process.h"

#include <cstdio>

namespace {

Settings withMode(Settings s, OutputMode mode) {
  s.outputMode = mode;
  return s;
}

}  // namespace

// The members are built in the order the class declares them, which matters here: outputs_ takes
// settings_, buffer_ and exporter_, and decoder_ takes its fields and samples from outputs_.
InProcessDecoder::InProcessDecoder(OutputMode mode, Settings settings, int netflowSocket, const Clock& clock)
    : settings_(withMode(std::move(settings), mode)),
      buffer_(&text_),
      exporter_(netflowSocket, clock),
      outputs_(settings_, buffer_, &exporter_),
      decoder_(settings_.vlanFilter, outputs_.fields(), outputs_.samples()) {}

int InProcessDecoder::decode(const uint8_t* bytes, size_t size, int64_t captureTime) {
  int recovery =
      decodeDatagram(decoder_, Datagram{bytes, static_cast<uint32_t>(size), unknownSender(), captureTime, captureTime * 1000000});
  // The messages go where the program writes them.
  std::string_view report = decoder_.diagnostics.text();
  std::fwrite(report.data(), 1, report.size(), stderr);
  outputs_.flush();
  buffer_.flush();
  return recovery;
}

const std::string& InProcessDecoder::out() {
  buffer_.flush();
  return text_;
}

void InProcessDecoder::clearOut() {
  // Flushed first, so that pending text is cleared too and does not turn up in the next out().
  buffer_.flush();
  text_.clear();
}
