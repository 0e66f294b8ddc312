#include "input/datagram_ring.h"

#include <cstring>

namespace {

constexpr size_t kMinimumBytes = 2 * 65536 + 4096;

}  // namespace

DatagramRing::DatagramRing(size_t bytes)
    : capacity_(((bytes < kMinimumBytes ? kMinimumBytes : bytes) + 7) & ~size_t{7}),
      block_(new uint8_t[capacity_]) {}

bool DatagramRing::push(const uint8_t* bytes, uint32_t length, const Address& sender, int64_t timeMicros) {
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  const uint64_t head = head_.load(std::memory_order_acquire);
  const size_t need = entrySize(length);
  const size_t at = static_cast<size_t>(tail % capacity_);
  const size_t toEnd = capacity_ - at;
  // An entry never wraps: when it does not fit before the end, the end is
  // marked unused and the entry starts at the front.
  const size_t skip = toEnd < need ? toEnd : 0;
  if (tail + skip + need - head > capacity_) {
    drops_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (skip) {
    if (toEnd >= sizeof(uint32_t)) {
      const uint32_t wrap = kWrap;
      std::memcpy(block_.get() + at, &wrap, sizeof wrap);
    }
  }
  uint8_t* p = block_.get() + (skip ? 0 : at);
  Header h{length, 0, timeMicros, sender};
  std::memcpy(p, &h, sizeof h);
  if (length) std::memcpy(p + sizeof h, bytes, length);
  tail_.store(tail + skip + need, std::memory_order_release);
  return true;
}

bool DatagramRing::empty() const {
  return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire);
}

bool DatagramRing::front(Entry& out) const {
  uint64_t head = head_.load(std::memory_order_relaxed);
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  if (head == tail) return false;
  size_t at = static_cast<size_t>(head % capacity_);
  uint32_t length;
  // Entries are 8-byte aligned and at least a header long, so a length word
  // is always there to read; the wrap marker sends the reader to the front.
  std::memcpy(&length, block_.get() + at, sizeof length);
  if (length == kWrap || capacity_ - at < sizeof(Header)) at = 0;
  Header h;
  std::memcpy(&h, block_.get() + at, sizeof h);
  out = Entry{block_.get() + at + sizeof h, h.length, h.sender, h.timeMicros};
  return true;
}

void DatagramRing::pop() {
  uint64_t head = head_.load(std::memory_order_relaxed);
  size_t at = static_cast<size_t>(head % capacity_);
  uint32_t length;
  std::memcpy(&length, block_.get() + at, sizeof length);
  if (length == kWrap || capacity_ - at < sizeof(Header)) {
    head += capacity_ - at;
    at = 0;
    std::memcpy(&length, block_.get(), sizeof length);
  }
  head_.store(head + entrySize(length), std::memory_order_release);
}
