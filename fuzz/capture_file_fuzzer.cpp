// libFuzzer target: the input is a capture file (classic pcap or pcapng),
// read from memory with a CaptureReader, every datagram decoded by a text
// dump decoder into memory.
//
// A file the reader cannot read on (a bad magic number, a truncated record,
// a malformed block) ends the read with CaptureReader::Error: that is its
// documented behaviour, not a fault.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "datagram/driver.h"
#include "decode/decoder.h"
#include "input/capture_file.h"
#include "output/transport/output_buffer.h"
#include "output/outputs.h"

namespace {

std::string sink;

// The text dump decoder, built once.
struct TextDecoder {
  TextDecoder()
      : buffer(&sink), outputs(settings, buffer, nullptr), decoder(settings.vlanFilter, outputs.fields(), nullptr) {}

  Settings settings;  // default: the text dump
  OutputBuffer buffer;
  Outputs outputs;
  Decoder decoder;
};

TextDecoder& text() {
  static TextDecoder decoder;
  return decoder;
}

// Bounded by the input: every record or block takes at least 8 bytes.
void readWholeFile(CaptureReader& reader) {
  try {
    reader.readFileHeader();
    Datagram datagram{};
    while (reader.next(datagram)) {
      decodeDatagram(text().decoder, datagram);
      text().buffer.flush();
    }
  } catch (const CaptureReader::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  text();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  {
    CaptureReader reader(file, "fuzz-input.pcap", 0);  // closes the file
    readWholeFile(reader);
  }
  sink.clear();
  return 0;
}
