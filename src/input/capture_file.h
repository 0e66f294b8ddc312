// Capture-file input: classic pcap (microsecond or nanosecond, either byte
// order) and pcapng, from a file or standard input. Each captured frame is
// parsed down to its UDP payload, which is handed out like a received
// datagram, with its sender's address and UDP port; IP fragments are
// first put back together (input/reassembly.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/pcap_file.h"
#include "datagram/driver.h"

class CaptureReader {
 public:
  // Why a capture file cannot be read on; the message has been written to
  // standard error when it is thrown (none for `stopped`).
  enum class Failure {
    headerUnreadable,        // the file header cannot be read
    notACaptureFile,         // an unknown magic number
    recordHeaderUnreadable,  // a pcap record header cannot be read
    padUnreadable,           // the -z pad after a record header is missing
    recordUnreadable,        // a pcap record ends early
    malformedPcapng,         // a pcapng block is malformed
    stopped,                 // the stop descriptor became readable: not the file's fault
  };
  struct Error {
    Failure failure;
  };

  // Reads `file` and closes it at the end (its read buffer is the
  // reader's); `name` is the file's name in messages; `recordPad` bytes
  // follow every classic pcap record header.
  CaptureReader(FILE* file, std::string name, uint32_t recordPad);
  ~CaptureReader();
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Called before a read that would wait for the writer of a pipe (or a
  // socket or terminal), so that the output so far can be handed on.
  void beforeWaiting(std::function<void()> handler);

  // The reading stops once `fd` is readable (a signalfd of the signals
  // that end the run): looked at before every read, and waited on beside
  // a pipe, socket or terminal, so that a read never waits past it. The
  // record being read is dropped; next() or readFileHeader() throws
  // Error{Failure::stopped}. The descriptor is only polled, never read.
  void stopWhenReadable(int fd);

  // Reads the file header; throws Error.
  void readFileHeader();
  // The next datagram, which stays valid until the next call; false at the
  // end of the file. Frames that hold no datagram are reported on standard
  // error and skipped; datagrams whose fragments are still missing when the
  // file ends (well or not) are reported then. Throws Error.
  bool next(Datagram& out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};
