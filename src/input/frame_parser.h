// Finding the UDP payload of a captured frame: the link layer of the
// capture's link type, then IPv4 or IPv6, then UDP. IP fragments are
// described for reassembly instead.
#pragma once

#include <cstdint>

#include "decode/decode.h"

enum class FrameKind {
  kUdp,          // a UDP payload was found; the sender is known
  kNotUdp,       // an IP packet (or fragment) of another protocol
  kFragment,     // a fragment of an IP packet, to be reassembled
  kBadFragment,  // a fragment that no reassembly may take
  kUnrecognised, // no link/IP/UDP structure: the caller's fallback applies
};

// One fragment of an IPv4 packet, or of an IPv6 packet's fragmentable part.
// Zeroed with the contents that hold it.
struct IPFragment {
  uint8_t ipVersion;        // 4 or 6
  uint8_t protocol;         // IPv4: the protocol; IPv6: the fragment header's next header
  uint32_t identification;  // IPv4: 16 bits; IPv6: 32 bits
  Address source;
  Address destination;
  uint32_t offset;          // of the data in the reassembled payload, in bytes
  bool more;                // more fragments follow
  uint32_t dataOffset;      // where the data starts in the frame
  uint32_t dataLength;      // within the IP length and the captured bytes
};

// The largest payload a fragment may reach into: the UDP length field's range.
constexpr uint32_t kMaxReassembledPayload = 65535;

struct FrameContents {
  // Every member zero but the kind, in stores of 64 bytes: one memset of
  // this size is a `rep stos`, slow to start and slow to read back from.
  FrameContents() {
    zeroBytes<sizeof(FrameContents)>(static_cast<void*>(this));
    kind = FrameKind::kUnrecognised;
  }

  FrameKind kind;
  uint32_t payloadOffset;  // kUdp: where the UDP payload starts in the frame
  uint32_t payloadLength;  // kUdp: within the UDP length and the captured bytes
  uint32_t udpLength;      // kUdp: the UDP header's length, header included
  uint8_t ipProtocol;      // kNotUdp: the transport protocol number
  Address source;          // kUdp: the IP source address
  uint16_t sourcePort;     // kUdp: the UDP source port
  IPFragment fragment;     // kFragment
  const char* fragmentProblem;  // kBadFragment: why it is refused
};

// Reads only the `length` captured bytes at `frame`.
FrameContents parseCapturedFrame(uint32_t linkType, const uint8_t* frame, uint32_t length);

// The transport of an IP payload put back together from fragments, as the
// first fragment's `protocol` names it; an IPv6 payload may start with
// more extension headers. Gives kUdp (offsets into `payload`, no source),
// kNotUdp or kUnrecognised.
FrameContents parseReassembledPayload(uint8_t ipVersion, uint8_t protocol, const uint8_t* payload,
                                      uint32_t length);
