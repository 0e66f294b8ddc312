// IP reassembly for capture input: the fragments of an IPv4 packet, or of
// an IPv6 packet's fragmentable part, put back into the whole payload.
//
// Fragments belong together by source, destination and identification
// (and protocol for IPv4), and may arrive in any order. Bytes that arrive
// twice must agree, or the packet is given up; a fragment that repeats
// part of a packet completed within the last second is dropped. Memory is
// fixed: at most kMaxPending packets and kPoolBytes of their data, taken
// once at the first fragment. A packet not completed within
// kTimeoutMicros of capture time after its first fragment, pushed out for
// room, or left when the capture ends is reported on standard error once,
// by the capture record that began it.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/decode.h"
#include "input/frame_parser.h"

class FragmentReassembler {
 public:
  static constexpr uint32_t kMaxPending = 64;
  static constexpr uint32_t kPoolBytes = 2u << 20;
  static constexpr int64_t kTimeoutMicros = 30 * 1000000LL;  // as the kernel's ipfrag_time
  // How long a completed packet is remembered, so that repeats of its
  // fragments (a frame captured twice) are dropped; short, because the
  // identification may soon be used again by a new packet.
  static constexpr int64_t kRepeatWindowMicros = 1000000;

  // A payload put back together; its bytes stay valid until the next add().
  struct Payload {
    const uint8_t* bytes;
    uint32_t length;
    uint8_t ipVersion;
    uint8_t protocol;      // as the fragment at offset 0 names it
    Address source;
    uint32_t firstRecord;  // the capture record that began it
  };

  FragmentReassembler();
  ~FragmentReassembler();
  FragmentReassembler(const FragmentReassembler&) = delete;
  FragmentReassembler& operator=(const FragmentReassembler&) = delete;

  // Gives up the packets begun more than the timeout before `nowMicros`.
  void expire(int64_t nowMicros);
  // Takes in the fragment whose data lies in `frame`, captured in `record`
  // at `nowMicros`; true when it completed a payload (in *whole).
  bool add(const IPFragment& fragment, const uint8_t* frame, uint32_t record, int64_t nowMicros, Payload* whole);
  // Gives up every packet still incomplete: the capture has ended.
  void finish();

 private:
  struct Slot;
  Slot* find(const IPFragment& f);
  Slot* open(const IPFragment& f, uint32_t record, int64_t nowMicros);
  Slot* oldest(bool (*eligible)(const Slot&), const Slot* except);
  void release(Slot& s);
  void giveUp(Slot& s, const char* reason);
  bool reserve(Slot& s, uint32_t from, uint32_t to);
  bool agrees(const Slot& s, uint32_t offset, const uint8_t* data, uint32_t length) const;
  void write(Slot& s, uint32_t offset, const uint8_t* data, uint32_t length);
  void read(const Slot& s, uint8_t* out, uint32_t length) const;

  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<uint8_t[]> pool_;
  std::unique_ptr<uint16_t[]> freeBlocks_;
  uint32_t freeCount_ = 0;
  std::unique_ptr<uint8_t[]> output_;
  uint64_t arrivals_ = 0;
};
