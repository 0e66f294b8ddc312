// Buffered writer for an output (standard output, or a string in tests).
// Every line of the text dump, the CSV lines, the log lines and the pcap stream go
// through one. It is written out in large blocks: when it fills, only the
// whole lines and records in it go (the writers mark where each ends), so
// no reader ever sees half of one; the owner flushes the rest at points
// where no line is open. A failed write is remembered, and nothing more
// is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "decode/decode.h"
#include "output/transport/message_target.h"

class OutputBuffer {
 public:
  static constexpr size_t kCapacity = 1 << 16;

  // Writes to a file descriptor or, for tests and benchmarks, appends to a
  // string.
  explicit OutputBuffer(int fd) : fd_(fd) {}
  explicit OutputBuffer(std::string* sink) : sink_(sink) {}
  ~OutputBuffer() {
    if (holdingLock_) sharedLock_->unlock();
  }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void put(const void* data, size_t n) {
    if (n > kCapacity - used_) {
      putLarge(data, n);
      return;
    }
    std::memcpy(buf_ + used_, data, n);
    used_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  // One whole output line, ending in a newline, of a sample of `agent`:
  // buffered like put(), or one message when the buffer has a message
  // target.
  void putLine(std::string_view line, const Address& agent) {
    if (messages_) {
      messages_->message(agent, line.substr(0, line.size() - 1));
      return;
    }
    put(line);
    markBoundary();
  }
  // One whole binary record of a sample of `agent` (a length-delimited
  // protobuf message): buffered, or one message as it is when the buffer
  // has a message target.
  void putRecord(std::string_view record, const Address& agent) {
    if (messages_) {
      messages_->message(agent, record);
      return;
    }
    put(record);
    markBoundary();
  }
  // Lines and records go to `target` from now on; other bytes are still
  // buffered.
  void sendLinesTo(MessageTarget* target) { messages_ = target; }
  void putChar(char c) {
    if (used_ == kCapacity) makeRoom(1);
    buf_[used_++] = c;
  }
  // The end of a whole line or record: what a full buffer writes out ends
  // at the last one marked.
  void markBoundary() { whole_ = used_; }
  // A newline that ends a line.
  void endLine() {
    putChar('\n');
    markBoundary();
  }
  // Room for n more bytes (n <= kCapacity / 2), written at the returned
  // position and taken by commit(), so that a writer can format a whole
  // field in place.
  char* reserve(size_t n) {
    if (kCapacity - used_ < n) makeRoom(n);
    return buf_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<size_t>(end - buf_); }
  // A string from the wire up to its first NUL, control characters
  // (0x00-0x1F, 0x7F) written as \xHH.
  void putEscaped(const char* s);
  // Fixed-point with `decimals` digits after the point, as "%.Nf" writes it.
  void putFixed(double v, int decimals);

  // Hands all the buffered bytes to the file or string.
  void flush();
  size_t pending() const { return used_; }

  // Several buffers writing to one descriptor (one per worker) take this
  // lock for each write. The output of one datagram is never split by
  // another's: a write in the middle of a datagram (the buffer full, a pcap
  // record) keeps the lock until the datagram ends.
  void shareDescriptor(std::mutex* lock) { sharedLock_ = lock; }
  void beginDatagram() { inDatagram_ = true; }
  void endDatagram();

  // The errno of the first failed write, or 0; after one, the buffer
  // drops what it is given.
  int writeError() const { return writeError_; }

 private:
  void putLarge(const void* data, size_t n);
  // Writes out the whole lines and records, keeping the open one; all of
  // it when that leaves less than n bytes of room.
  void makeRoom(size_t n);
  // Hands n bytes to the file (under the shared lock) or the string.
  void writeOut(const char* p, size_t n);
  void writeAll(const char* p, size_t n);

  char buf_[kCapacity];
  size_t used_ = 0;
  size_t whole_ = 0;  // bytes in front of the last boundary marked
  int fd_ = -1;
  std::string* sink_ = nullptr;
  MessageTarget* messages_ = nullptr;
  int writeError_ = 0;
  std::mutex* sharedLock_ = nullptr;
  bool holdingLock_ = false;
  bool inDatagram_ = false;
};
