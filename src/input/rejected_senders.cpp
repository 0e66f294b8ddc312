/*
 * Keeps a fixed array of per-sender counts, reached through a hash index with linear probing. No
 * entry is removed, so a probe may stop at the first empty index cell.
 */
#include "input/rejected_senders.h"

#include <cstring>

#include "input/accept_list.h"

namespace {

bool sameAddress(const Address& a, const Address& b) {
  return a.type == b.type && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

size_t hashOf(const Address& a) {
  uint64_t h = 1469598103934665603ull ^ a.type;
  for (uint8_t b : a.bytes) h = (h ^ b) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

RejectedSenders::Slot* RejectedSenders::find(const Address& sender) {
  for (size_t i = hashOf(sender) % kIndexSize;; i = (i + 1) % kIndexSize) {
    if (index_[i] != 0) {
      Slot& s = slots_[index_[i] - 1];
      if (sameAddress(s.sender, sender)) return &s;
      continue;
    }
    // Tested only after the probe fails: in a full table known senders still count, and new ones
    // add to the total alone.
    if (used_ == kMaxSenders) return nullptr;
    Slot& s = slots_[used_];
    s.sender = sender;
    index_[i] = static_cast<uint16_t>(++used_);
    // Pairs with the acquire in senders(), so a reader that sees the new count also sees the
    // address.
    published_.store(used_, std::memory_order_release);
    return &s;
  }
}

void RejectedSenders::count(const Address& sender) {
  total_.fetch_add(1, std::memory_order_relaxed);
  // One sender, whichever socket family it came by.
  if (Slot* s = find(withoutIPv4Mapping(sender))) s->datagrams.fetch_add(1, std::memory_order_relaxed);
}
