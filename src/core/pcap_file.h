// The classic pcap file and record headers, as read from capture files and
// written by the pcap stream.
#pragma once

#include <cstdint>

struct PcapFileHeader {
  uint32_t magic;
  uint16_t versionMajor;
  uint16_t versionMinor;
  int32_t thiszone;
  uint32_t sigfigs;
  uint32_t snaplen;
  uint32_t linktype;
};
static_assert(sizeof(PcapFileHeader) == 24);

// The header in front of each packet of a classic pcap file.
struct PcapRecordHeader {
  uint32_t tsSec;
  uint32_t tsUsec;
  uint32_t capturedLength;
  uint32_t wireLength;
};
static_assert(sizeof(PcapRecordHeader) == 16);
