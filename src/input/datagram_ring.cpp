#include "input/datagram_ring.h"

#include <cstring>

namespace {

constexpr size_t kMinimumBytes = 2 * 65536 + 4096;

}  // namespace

DatagramRing::DatagramRing(size_t bytes)
    : capacity_(((bytes < kMinimumBytes ? kMinimumBytes : bytes) + 7) & ~size_t{7}),
      block_(new uint8_t[capacity_]) {}

// An entry never wraps: when it does not fit before the end, the end is
// marked unused and the entry starts at the front.
size_t DatagramRing::skipBefore(uint64_t tail, size_t need) const {
  const size_t toEnd = capacity_ - static_cast<size_t>(tail % capacity_);
  return toEnd < need ? toEnd : 0;
}

bool DatagramRing::hasRoomFor(uint32_t length) const {
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  const uint64_t head = head_.load(std::memory_order_acquire);
  const size_t need = entrySize(length);
  return tail + skipBefore(tail, need) + need - head <= capacity_;
}

bool DatagramRing::push(const Datagram& datagram) {
  const uint32_t length = datagram.size;
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  const uint64_t head = head_.load(std::memory_order_acquire);
  const size_t need = entrySize(length);
  const size_t at = static_cast<size_t>(tail % capacity_);
  const size_t toEnd = capacity_ - at;
  const size_t skip = skipBefore(tail, need);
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
  Header h{length, datagram.sourcePort, datagram.timeMicros, datagram.source};
  std::memcpy(p, &h, sizeof h);
  if (length) std::memcpy(p + sizeof h, datagram.bytes, length);
  tail_.store(tail + skip + need, std::memory_order_release);
  return true;
}

bool DatagramRing::empty() const {
  return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire);
}

uint64_t DatagramRing::entryAt(uint64_t position, Entry* out) const {
  size_t at = static_cast<size_t>(position % capacity_);
  uint32_t length;
  // Entries are 8-byte aligned, so a length word is always there to read;
  // the wrap marker, or an end too short for a header, sends the reader to
  // the front.
  std::memcpy(&length, block_.get() + at, sizeof length);
  if (length == kWrap || capacity_ - at < sizeof(Header)) {
    position += capacity_ - at;
    at = 0;
  }
  Header h;
  std::memcpy(&h, block_.get() + at, sizeof h);
  if (out)
    *out = Entry{block_.get() + at + sizeof h, h.length, h.sender, 0, h.timeMicros, static_cast<uint16_t>(h.senderPort)};
  return position + entrySize(h.length);
}

bool DatagramRing::front(Entry& out) const {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  entryAt(head, &out);
  return true;
}

size_t DatagramRing::frontBatch(Entry* out, size_t max) const {
  uint64_t position = head_.load(std::memory_order_relaxed);
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  size_t n = 0;
  while (n < max && position != tail) position = entryAt(position, &out[n++]);
  return n;
}

void DatagramRing::pop() { pop(1); }

void DatagramRing::pop(size_t count) {
  uint64_t position = head_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) position = entryAt(position, nullptr);
  head_.store(position, std::memory_order_release);
}
