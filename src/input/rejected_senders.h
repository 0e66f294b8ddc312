// The datagrams the accept list refused: in all, and per sender for the
// first kMaxSenders senders (a flood of forged senders cannot grow it).
// One thread counts; any thread may read, since a sender's slot is filled
// before it is published and never changes afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "decode/decode.h"

class RejectedSenders {
 public:
  static constexpr size_t kMaxSenders = 1024;

  // The counting thread only.
  void count(const Address& sender);

  uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  size_t senders() const { return published_.load(std::memory_order_acquire); }
  // For i below senders().
  const Address& sender(size_t i) const { return slots_[i].sender; }
  uint64_t datagrams(size_t i) const { return slots_[i].datagrams.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    Address sender;
    std::atomic<uint64_t> datagrams{0};
  };
  static constexpr size_t kIndexSize = 2 * kMaxSenders;  // open addressing, at most half full

  // The slot of the sender, a new one if there is room; null when full.
  Slot* find(const Address& sender);

  Slot slots_[kMaxSenders];
  uint16_t index_[kIndexSize] = {};  // slot number + 1, 0 for none; the counting thread's alone
  size_t used_ = 0;                  // the counting thread's copy of published_
  std::atomic<size_t> published_{0};
  std::atomic<uint64_t> total_{0};
};
