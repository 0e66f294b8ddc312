// Finding the UDP payload of a captured frame: the link layer of the
// capture's link type, then IPv4 or IPv6, then UDP.
#pragma once

#include <cstdint>

#include "decode/decode.h"

enum class FrameKind {
  kUdp,           // a UDP payload was found; the sender is known
  kNotUdp,        // an IP packet of another protocol
  kLaterFragment, // an IP fragment other than the first
  kUnrecognised,  // no link/IP/UDP structure: the caller's fallback applies
};

struct FrameContents {
  FrameKind kind = FrameKind::kUnrecognised;
  uint32_t payloadOffset = 0;  // kUdp: where the UDP payload starts in the frame
  uint32_t payloadLength = 0;  // kUdp: within the UDP length and the captured bytes
  uint8_t ipProtocol = 0;      // kNotUdp: the transport protocol number
  Address source{};            // kUdp: the IP source address
};

// Reads only the `length` captured bytes at `frame`.
FrameContents parseCapturedFrame(uint32_t linkType, const uint8_t* frame, uint32_t length);
