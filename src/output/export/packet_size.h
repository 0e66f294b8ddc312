// The IP size of a sampled packet, as the text dump's IPSize line shows
// it, for the outputs that count the packet's bytes.
#pragma once

#include <cstdint>

#include "decode/decode.h"

// The bytes of the sampled frame in front of its IP header and those the
// agent stripped: counted from the IP header the frame leads to (IPv6's
// even when too few of its bytes were captured to decode it); none when
// an IPv4 or IPv6 data record gave the IP length itself.
inline uint32_t bytesBeforeIP(const SampleRecord& r) {
  if (r.packet.sizeIsIPLength) return 0;
  const uint32_t offset =
      !r.packet.hasIPv4Header && r.packet.ipv6HeaderOffset != 0 ? r.packet.ipv6HeaderOffset : r.packet.ipv4HeaderOffset;
  return offset + r.packet.strippedBytes;
}

// The IP size; a frame length below the bytes in front counts 0.
inline uint32_t sampledIPSize(const SampleRecord& r) {
  const int64_t size = int64_t{r.packet.sampledPacketSize} - bytesBeforeIP(r);
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}
