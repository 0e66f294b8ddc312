// The bounds-checked XDR reader: the bytes of one datagram and the read
// position in them. Every read checks the bytes left and abandons the
// datagram with recovery code 1 when they run out.
#pragma once

#include <cstddef>
#include <cstdint>

// Recovery codes carried to the datagram's recovery point.
constexpr int kRecoveryEndOfDatagram = 1;
constexpr int kRecoveryUnrecognised = 2;
constexpr int kRecoveryLengthMismatch = 3;

// Thrown to abandon the datagram being decoded; caught by decodeDatagram.
struct DecodeAbort {
  int code;
};

[[noreturn]] void abandonDatagram(int code);

inline uint32_t loadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t loadBigEndian16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

class XdrReader {
 public:
  // Reads the given bytes from their start.
  void reset(const uint8_t* bytes, uint32_t size) {
    start_ = bytes;
    size_ = size;
    end_ = bytes + size;
    position_ = bytes;
  }

  const uint8_t* start() const { return start_; }
  uint32_t size() const { return size_; }
  const uint8_t* position() const { return position_; }
  uint32_t offset() const { return static_cast<uint32_t>(position_ - start_); }
  bool atEnd() const { return position_ >= end_; }
  uint32_t bytesLeft() const { return static_cast<uint32_t>(end_ - position_); }
  // Whether the next `count` words are all there.
  bool wordsLeft(uint32_t count) const { return bytesLeft() >= uint64_t{count} * 4; }
  // The bytes read since `start`, a position this reader returned.
  uint64_t consumedSince(const uint8_t* start) const { return static_cast<uint64_t>(position_ - start); }

  // Inline wherever it is read: a call costs more than the read.
  [[gnu::always_inline]] uint32_t u32() {
    if (bytesLeft() < 4) abandonDatagram(kRecoveryEndOfDatagram);
    uint32_t v = loadBigEndian32(position_);
    position_ += 4;
    return v;
  }
  uint64_t u64() {
    uint64_t high = u32();
    return (high << 32) | u32();
  }

  // Checks that n bytes, rounded up to a multiple of 4, lie inside the
  // rest (a length above the datagram size fails before rounding).
  void requireBytes(uint64_t n) const {
    if (n > size_ || ((n + 3) & ~uint64_t{3}) > bytesLeft()) abandonDatagram(kRecoveryEndOfDatagram);
  }
  // Checks that `count` u32 words lie inside the rest.
  void requireWords(uint32_t count) const { requireBytes(uint64_t{count} * 4); }

  void skipBytes(uint32_t n) {
    requireBytes(n);
    position_ += (uint64_t{n} + 3) & ~uint64_t{3};
  }
  // Returns the position of the next n bytes and moves past them and their
  // fill bytes.
  const uint8_t* takeBytes(uint32_t n) {
    const uint8_t* p = position_;
    skipBytes(n);
    return p;
  }
  // Returns where the next `count` words start and moves past them; the
  // whole array is checked before anything is read.
  const uint8_t* takeWords(uint32_t count) {
    requireWords(count);
    const uint8_t* p = position_;
    position_ += uint64_t{count} * 4;
    return p;
  }

  // A counted string, kept up to size - 1 characters in buf and ended
  // with a NUL; returns the length on the wire.
  uint32_t readString(char* buf, size_t size);

 private:
  const uint8_t* start_ = nullptr;
  uint32_t size_ = 0;
  const uint8_t* end_ = nullptr;
  const uint8_t* position_ = nullptr;
};

// The next `count` words of a structure of fixed size, taken whole through
// the reader (which abandons the datagram when they are not all there)
// and then read in order from the bytes taken.
class TakenWords {
 public:
  TakenWords(XdrReader& in, uint32_t count) : p_(in.takeWords(count)) {}
  uint32_t operator()() {
    uint32_t v = loadBigEndian32(p_);
    p_ += 4;
    return v;
  }

 private:
  const uint8_t* p_;
};

// The same words read one at a time through the reader, for a structure
// whose fields are printed as they are read: when it is cut short, what
// came before the cut is printed before the datagram is abandoned.
class CheckedWords {
 public:
  explicit CheckedWords(XdrReader& in) : in_(in) {}
  uint32_t operator()() { return in_.u32(); }

 private:
  XdrReader& in_;
};
