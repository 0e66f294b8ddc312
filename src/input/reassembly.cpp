#include "input/reassembly.h"

#include <cstdio>
#include <cstring>

namespace {

// Packet data lives in blocks of the pool, found through each packet's
// block table; which 8-byte units have arrived is one bit each.
constexpr uint32_t kBlockSize = 1024;
constexpr uint32_t kBlocksPerPacket = (kMaxReassembledPayload + kBlockSize - 1) / kBlockSize;
constexpr uint32_t kPoolBlocks = FragmentReassembler::kPoolBytes / kBlockSize;
constexpr uint32_t kUnitsPerPacket = (kMaxReassembledPayload + 7) / 8;
constexpr uint32_t kUnitWords = (kUnitsPerPacket + 63) / 64;
constexpr uint16_t kNoBlock = 0xFFFF;
static_assert(kPoolBlocks < kNoBlock && kPoolBlocks >= kBlocksPerPacket);

enum class SlotState : uint8_t {
  kFree,
  kPending,
  kComplete,   // kept with its data for a while, so that repeated fragments are known
  kAbandoned,  // given up and reported; its later fragments are dropped
};

uint32_t addressLength(uint8_t ipVersion) { return ipVersion == 4 ? 4 : 16; }

}  // namespace

struct FragmentReassembler::Slot {
  SlotState state;
  uint8_t ipVersion;
  uint8_t keyProtocol;  // IPv4 only; 0 for IPv6
  uint8_t payloadProtocol;
  uint32_t identification;
  Address source;
  Address destination;
  uint32_t firstRecord;
  int64_t firstTime;
  uint64_t arrival;     // order of the first fragments, for eviction and reports
  bool totalKnown;      // the last fragment has come
  uint32_t total;
  uint32_t highestEnd;  // the furthest byte any fragment reached
  uint32_t unitsHeld;
  uint16_t blocks[kBlocksPerPacket];
  uint64_t units[kUnitWords];

  bool holdsBlocks() const {
    for (uint16_t b : blocks)
      if (b != kNoBlock) return true;
    return false;
  }
  bool hasUnit(uint32_t u) const { return (units[u / 64] >> (u % 64)) & 1; }
  bool takeUnit(uint32_t u) {
    uint64_t bit = uint64_t{1} << (u % 64);
    if (units[u / 64] & bit) return false;
    units[u / 64] |= bit;
    return true;
  }
};

FragmentReassembler::FragmentReassembler() = default;
FragmentReassembler::~FragmentReassembler() = default;

FragmentReassembler::Slot* FragmentReassembler::find(const IPFragment& f) {
  uint8_t keyProtocol = f.ipVersion == 4 ? f.protocol : 0;
  uint32_t n = addressLength(f.ipVersion);
  for (uint32_t i = 0; i < kMaxPending; ++i) {
    Slot& s = slots_[i];
    if (s.state != SlotState::kFree && s.ipVersion == f.ipVersion && s.identification == f.identification &&
        s.keyProtocol == keyProtocol && std::memcmp(s.source.bytes, f.source.bytes, n) == 0 &&
        std::memcmp(s.destination.bytes, f.destination.bytes, n) == 0)
      return &s;
  }
  return nullptr;
}

// The slot with the earliest first fragment among those `eligible`.
FragmentReassembler::Slot* FragmentReassembler::oldest(bool (*eligible)(const Slot&), const Slot* except) {
  Slot* best = nullptr;
  for (uint32_t i = 0; i < kMaxPending; ++i) {
    Slot& s = slots_[i];
    if (&s != except && eligible(s) && (!best || s.arrival < best->arrival)) best = &s;
  }
  return best;
}

void FragmentReassembler::release(Slot& s) {
  for (uint16_t& b : s.blocks) {
    if (b != kNoBlock) freeBlocks_[freeCount_++] = b;
    b = kNoBlock;
  }
  s.state = SlotState::kFree;
}

void FragmentReassembler::giveUp(Slot& s, const char* reason) {
  if (s.state == SlotState::kPending)
    std::fprintf(stderr, "incomplete IP datagram begun in capture record %u (%s): skipped\n", s.firstRecord, reason);
  release(s);
}

FragmentReassembler::Slot* FragmentReassembler::open(const IPFragment& f, uint32_t record, int64_t nowMicros) {
  Slot* s = nullptr;
  for (uint32_t i = 0; i < kMaxPending && !s; ++i)
    if (slots_[i].state == SlotState::kFree) s = &slots_[i];
  if (!s) {
    // Room comes first from packets already done with, then from the
    // oldest incomplete one.
    s = oldest([](const Slot& t) { return t.state == SlotState::kComplete || t.state == SlotState::kAbandoned; },
               nullptr);
    if (!s) s = oldest([](const Slot& t) { return t.state == SlotState::kPending; }, nullptr);
    giveUp(*s, "too many datagrams pending");
  }
  s->state = SlotState::kPending;
  s->ipVersion = f.ipVersion;
  s->keyProtocol = f.ipVersion == 4 ? f.protocol : 0;
  s->payloadProtocol = 0;
  s->identification = f.identification;
  s->source = f.source;
  s->destination = f.destination;
  s->firstRecord = record;
  s->firstTime = nowMicros;
  s->arrival = arrivals_++;
  s->totalKnown = false;
  s->total = 0;
  s->highestEnd = 0;
  s->unitsHeld = 0;
  std::memset(s->units, 0, sizeof s->units);
  return s;
}

// Blocks for the bytes [from, to) of the packet; the pool makes room by
// giving up other packets, those done with first.
bool FragmentReassembler::reserve(Slot& s, uint32_t from, uint32_t to) {
  if (to <= from) return true;
  uint32_t needed = 0;
  for (uint32_t b = from / kBlockSize; b <= (to - 1) / kBlockSize; ++b) needed += s.blocks[b] == kNoBlock;
  while (freeCount_ < needed) {
    Slot* victim = oldest([](const Slot& t) { return t.state == SlotState::kComplete && t.holdsBlocks(); }, &s);
    if (!victim) victim = oldest([](const Slot& t) { return t.state == SlotState::kPending; }, &s);
    if (!victim) return false;
    giveUp(*victim, "too many bytes pending");
  }
  for (uint32_t b = from / kBlockSize; b <= (to - 1) / kBlockSize; ++b)
    if (s.blocks[b] == kNoBlock) s.blocks[b] = freeBlocks_[--freeCount_];
  return true;
}

// Whether the bytes of [offset, offset + length) that have already arrived
// are the ones given.
bool FragmentReassembler::agrees(const Slot& s, uint32_t offset, const uint8_t* data, uint32_t length) const {
  uint32_t end = offset + length;
  for (uint32_t u = offset / 8; u * 8 < end; ++u) {
    if (!s.hasUnit(u)) continue;
    // An arrived unit holds all its bytes up to the packet's end, and
    // `end` never passes that end here.
    for (uint32_t at = u * 8 > offset ? u * 8 : offset; at < end && at < u * 8 + 8; ++at)
      if (pool_[s.blocks[at / kBlockSize] * kBlockSize + at % kBlockSize] != data[at - offset]) return false;
  }
  return true;
}

void FragmentReassembler::write(Slot& s, uint32_t offset, const uint8_t* data, uint32_t length) {
  while (length > 0) {
    uint32_t inBlock = offset % kBlockSize;
    uint32_t n = kBlockSize - inBlock < length ? kBlockSize - inBlock : length;
    std::memcpy(&pool_[s.blocks[offset / kBlockSize] * kBlockSize + inBlock], data, n);
    offset += n;
    data += n;
    length -= n;
  }
}

void FragmentReassembler::read(const Slot& s, uint8_t* out, uint32_t length) const {
  for (uint32_t offset = 0; offset < length; offset += kBlockSize) {
    uint32_t n = length - offset < kBlockSize ? length - offset : kBlockSize;
    std::memcpy(out + offset, &pool_[s.blocks[offset / kBlockSize] * kBlockSize], n);
  }
}

void FragmentReassembler::expire(int64_t nowMicros) {
  if (!slots_) return;
  // Capture time may step back, so every slot is looked at; the reports
  // come in the order the packets began.
  for (;;) {
    Slot* late = nullptr;
    for (uint32_t i = 0; i < kMaxPending; ++i) {
      Slot& t = slots_[i];
      int64_t limit = t.state == SlotState::kComplete ? kRepeatWindowMicros : kTimeoutMicros;
      bool expired = t.state != SlotState::kFree && nowMicros > t.firstTime &&
                     static_cast<uint64_t>(nowMicros) - static_cast<uint64_t>(t.firstTime) >
                         static_cast<uint64_t>(limit);
      if (expired && (!late || t.arrival < late->arrival)) late = &t;
    }
    if (!late) return;
    giveUp(*late, "timed out after 30 s");
  }
}

void FragmentReassembler::finish() {
  if (!slots_) return;
  while (Slot* s = oldest([](const Slot& t) { return t.state != SlotState::kFree; }, nullptr))
    giveUp(*s, "the capture ended");
}

bool FragmentReassembler::add(const IPFragment& f, const uint8_t* frame, uint32_t record, int64_t nowMicros,
                              Payload* whole) {
  if (!slots_) {
    slots_.reset(new Slot[kMaxPending]);
    for (uint32_t i = 0; i < kMaxPending; ++i) {
      slots_[i].state = SlotState::kFree;
      for (uint16_t& b : slots_[i].blocks) b = kNoBlock;
    }
    pool_.reset(new uint8_t[kPoolBytes]);
    freeBlocks_.reset(new uint16_t[kPoolBlocks]);
    for (uint32_t b = 0; b < kPoolBlocks; ++b) freeBlocks_[b] = static_cast<uint16_t>(kPoolBlocks - 1 - b);
    freeCount_ = kPoolBlocks;
    output_.reset(new uint8_t[kMaxReassembledPayload]);
  }
  const uint8_t* data = frame + f.dataOffset;
  uint32_t end = f.offset + f.dataLength;  // within kMaxReassembledPayload, as the parser checked

  Slot* s = find(f);
  if (s && s->state == SlotState::kAbandoned) return false;
  if (s && s->state == SlotState::kComplete) {
    bool repeated = (f.more ? end <= s->total : end == s->total) && agrees(*s, f.offset, data, f.dataLength);
    if (repeated) return false;
    release(*s);  // the identification is in use again, by a new packet
    s = nullptr;
  }
  if (!s) s = open(f, record, nowMicros);

  auto abandon = [this, s](const char* reason) {
    giveUp(*s, reason);
    s->state = SlotState::kAbandoned;
    return false;
  };
  if (f.more ? s->totalKnown && end > s->total : (s->totalKnown && end != s->total) || s->highestEnd > end)
    return abandon("its fragments disagree on its length");
  if (!agrees(*s, f.offset, data, f.dataLength)) return abandon("overlapping fragments differ");
  if (!reserve(*s, f.offset, end)) return abandon("too many bytes pending");

  write(*s, f.offset, data, f.dataLength);
  for (uint32_t u = f.offset / 8; u * 8 < end; ++u) s->unitsHeld += s->takeUnit(u);
  if (!f.more) {
    s->totalKnown = true;
    s->total = end;
  }
  if (f.offset == 0) s->payloadProtocol = f.protocol;
  if (end > s->highestEnd) s->highestEnd = end;
  if (!s->totalKnown || s->unitsHeld != (s->total + 7) / 8) return false;

  read(*s, output_.get(), s->total);
  s->state = SlotState::kComplete;
  *whole = {output_.get(), s->total, s->ipVersion, s->payloadProtocol, s->source, s->firstRecord};
  return true;
}
