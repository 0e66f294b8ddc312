// An index of the keys of objects too large to search one by one: an
// open-addressed table of (owner, item) slots, where an owner is a number
// handed out per object and an item is the caller's index of a key. The
// caller compares the key text through the item it gets back.
//
// clear() frees every slot at once: slots whose owner was handed out
// before it count as free. At most kCapacity items may be taken between
// two clears; the table is twice that, so a probe always ends. The table
// is allocated with the first owner: most writers never need one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class KeyIndex {
 public:
  static constexpr size_t kCapacity = 4096;
  struct Slot {
    uint32_t owner;
    uint32_t item;
  };

  void clear() {
    firstLive_ = nextOwner_;
    taken_ = 0;
  }

  uint32_t newOwner() {
    if (!slots_) slots_.reset(new Slot[kSlots]());
    if (nextOwner_ == UINT32_MAX) {
      // Owners wrap: every slot freed for good, then numbered from 1 again.
      for (size_t i = 0; i < kSlots; ++i) slots_[i] = Slot{0, 0};
      nextOwner_ = firstLive_ = 1;
    }
    return nextOwner_++;
  }

  // The owner's slot for the key with this hash: the one whose item
  // same(item) accepts, or else the free slot where it would go. The
  // owner is one that newOwner() gave.
  template <class Same>
  Slot& find(uint32_t owner, uint32_t hash, Same same) {
    size_t i = (hash ^ (owner * 0x9E3779B1u)) & (kSlots - 1);
    for (;; i = (i + 1) & (kSlots - 1)) {
      Slot& s = slots_[i];
      if (isFree(s) || (s.owner == owner && same(s.item))) return s;
    }
  }

  bool isFree(const Slot& s) const { return s.owner < firstLive_; }

  // Fills a free slot that find returned; false when kCapacity items were
  // taken since the last clear (the slot is then left free).
  bool take(Slot& s, uint32_t owner, uint32_t item) {
    if (taken_ == kCapacity) return false;
    ++taken_;
    s = Slot{owner, item};
    return true;
  }

 private:
  static constexpr size_t kSlots = 2 * kCapacity;
  std::unique_ptr<Slot[]> slots_;
  uint32_t nextOwner_ = 1;
  uint32_t firstLive_ = 1;
  size_t taken_ = 0;
};
