// A bounded queue of received datagrams between the thread that drains the
// sockets and the thread that decodes: one block of memory taken at start,
// one producer, one consumer, no locks. A datagram that does not fit is
// dropped and counted; the producer never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "decode/datagram.h"

class DatagramRing {
 public:
  // At least 64 KiB plus the largest datagram; rounded up to a multiple of 8.
  explicit DatagramRing(size_t bytes);

  // Producer. False (and counted) when the datagram does not fit now.
  // The bytes, sender, port and time of receipt are kept (not the
  // capture time: a queued datagram was received live).
  bool push(const Datagram& datagram);
  uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }
  // Producer: whether a push of `length` bytes would succeed now.
  bool hasRoomFor(uint32_t length) const;

  // Consumer. The oldest datagram, its bytes valid until pop(); false
  // when empty.
  using Entry = Datagram;
  bool front(Entry& out) const;
  void pop();
  // Up to `max` of the oldest datagrams, oldest first; they stay valid
  // until they are popped. Returns how many.
  size_t frontBatch(Entry* out, size_t max) const;
  void pop(size_t count);
  bool empty() const;

  size_t capacity() const { return capacity_; }

 private:
  struct Header {
    uint32_t length;  // of the datagram; kWrap marks the unused end of the block
    uint32_t senderPort;
    int64_t timeMicros;
    Address sender;
  };
  static constexpr uint32_t kWrap = 0xFFFFFFFF;
  static size_t entrySize(uint32_t length) { return (sizeof(Header) + length + 7) & ~size_t{7}; }
  // The position of the entry at byte position `position` (past a wrap
  // marker), and the position after it.
  uint64_t entryAt(uint64_t position, Entry* out) const;
  // The bytes left unused at the end of the block before an entry of
  // `need` bytes at `tail` (it never wraps).
  size_t skipBefore(uint64_t tail, size_t need) const;

  size_t capacity_;
  std::unique_ptr<uint8_t[]> block_;
  // Byte positions that only grow; their difference is what is queued.
  alignas(64) std::atomic<uint64_t> head_{0};  // the consumer's
  alignas(64) std::atomic<uint64_t> tail_{0};  // the producer's
  alignas(64) std::atomic<uint64_t> drops_{0};
};
