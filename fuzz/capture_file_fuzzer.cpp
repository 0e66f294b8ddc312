// libFuzzer target: the input is a capture file (classic pcap or pcapng),
// read from memory with readCaptureFileHeader and readCapturePacket, every
// datagram decoded in text mode to memory.
//
// The reader ends the process with exit() on a file it cannot read on (a
// bad magic number, a truncated record, a malformed block): that is its
// documented behaviour, not a fault. This target is linked with
// -Wl,--wrap=exit, so that while a file is read, exit() returns here via
// longjmp instead of ending the fuzzer; the reader holds no object with a
// destructor, so nothing is skipped. An exit code outside the reader's
// documented set is reported as a fault.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"

namespace {

std::string sink;
std::jmp_buf readerExit;
bool readingFile = false;
char fileName[] = "fuzz-input.pcap";

// Exit codes of an unreadable capture file: -30 to -34 for classic pcap
// and pcapng headers and records, -36 for a malformed pcapng block.
bool isCaptureFileExit(int code) { return (code <= -30 && code >= -34) || code == -36; }

// Bounded by the input: every record or block takes at least 8 bytes.
void readWholeFile(FILE* file) {
  readCaptureFileHeader();
  while (readCapturePacket(file)) {
  }
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int code);

extern "C" [[noreturn]] void __wrap_exit(int code) {
  if (!readingFile) __real_exit(code);
  if (!isCaptureFileExit(code)) {
    std::fprintf(stderr, "capture-file reader exited with unexpected code %d\n", code);
    __builtin_trap();
  }
  std::longjmp(readerExit, 1);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stdoutBuffer.setStringSink(&sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  config = Config{};
  config.netflowSocket = -1;
  config.captureFileName = fileName;
  config.captureFile = file;
  readingFile = true;
  if (setjmp(readerExit) == 0) readWholeFile(file);
  readingFile = false;
  stdoutBuffer.flush();
  sink.clear();
  std::fclose(file);
  return 0;
}
