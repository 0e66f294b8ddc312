// Capture-file input: a classic pcap file (or standard input) in either
// byte order; each record's sFlow datagram is decoded like a received one.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/app.h"

namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kPcapMagicSwapped = 0xD4C3B2A1;
constexpr uint32_t kLinkTypeEthernet = 1;
constexpr uint32_t kEthernetIPv4UdpHeaderLength = 42;
// Room for any UDP datagram plus its Ethernet/IPv4/UDP header.
constexpr uint32_t kPacketBufferSize = 65535 + kEthernetIPv4UdpHeaderLength;

struct PcapRecordHeader {
  uint32_t tsSec;
  uint32_t tsUsec;
  uint32_t capturedLength;
  uint32_t wireLength;
};

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// The system's text for a failed read, or a plain statement when the file
// simply ended early (there is no system error then).
const char* readErrorText(FILE* file) {
  if (ferror(file) && errno != 0) return std::strerror(errno);
  return "unexpected end of file";
}

bool readExactly(FILE* file, void* buf, size_t n) {
  errno = 0;
  return std::fread(buf, 1, n, file) == n;
}

// Reads and drops n bytes; false when the file ends first.
bool discardBytes(FILE* file, uint32_t n, uint8_t* scratch, uint32_t scratchSize) {
  while (n > 0) {
    uint32_t chunk = n < scratchSize ? n : scratchSize;
    if (!readExactly(file, scratch, chunk)) return false;
    n -= chunk;
  }
  return true;
}

}  // namespace

void readCaptureFileHeader() {
  PcapFileHeader& h = config.captureFileHeader;
  if (!readExactly(config.captureFile, &h, sizeof h)) {
    std::fprintf(stderr, "unable to read pcap header from %s : %s\n", config.captureFileName,
                 readErrorText(config.captureFile));
    std::exit(-30);
  }
  if (h.magic == kPcapMagicSwapped) {
    config.captureByteSwapped = 1;
    h.versionMajor = swap16(h.versionMajor);
    h.versionMinor = swap16(h.versionMinor);
    h.thiszone = static_cast<int32_t>(swap32(static_cast<uint32_t>(h.thiszone)));
    h.sigfigs = swap32(h.sigfigs);
    h.snaplen = swap32(h.snaplen);
    h.linktype = swap32(h.linktype);
  } else if (h.magic != kPcapMagic) {
    std::fprintf(stderr, "%s not recognized as a tcpdump file\n(magic number = %08x instead of %08x)\n",
                 config.captureFileName, h.magic, kPcapMagic);
    std::exit(-31);
  }
  std::fprintf(stderr, "pcap version=%d.%d snaplen=%d linktype=%d \n", h.versionMajor, h.versionMinor,
               static_cast<int>(h.snaplen), static_cast<int>(h.linktype));
}

int readCapturePacket(FILE* file) {
  static uint8_t packet[kPacketBufferSize];
  PcapRecordHeader h;
  if (!readExactly(file, &h, sizeof h)) {
    if (std::feof(file)) return 0;
    std::fprintf(stderr, "unable to read pcap packet header from %s : %s\n", config.captureFileName,
                 readErrorText(file));
    std::exit(-32);
  }
  if (config.pcapRecordPad != 0 &&
      !readExactly(file, packet, static_cast<size_t>(config.pcapRecordPad))) {
    std::fprintf(stderr, "unable to read pcap header pad (%d bytes)\n", config.pcapRecordPad);
    std::exit(-33);
  }
  if (config.captureByteSwapped) {
    h.tsSec = swap32(h.tsSec);
    h.tsUsec = swap32(h.tsUsec);
    h.capturedLength = swap32(h.capturedLength);
    h.wireLength = swap32(h.wireLength);
  }

  bool fits = h.capturedLength <= kPacketBufferSize;
  bool read = fits ? readExactly(file, packet, h.capturedLength)
                   : discardBytes(file, h.capturedLength, packet, kPacketBufferSize);
  if (!read) {
    std::fprintf(stderr, "unable to read pcap packet from %s : %s\n", config.captureFileName,
                 readErrorText(file));
    std::exit(-34);
  }
  if (!fits) {
    std::fprintf(stderr, "pcap record of %u bytes is larger than the %u-byte packet buffer: skipped\n",
                 h.capturedLength, kPacketBufferSize);
    return 1;
  }
  if (h.capturedLength < h.wireLength) {
    std::fprintf(stderr, "incomplete datagram (pcap snaplen too short)\n");
    return 1;
  }

  uint32_t offset = config.captureFileHeader.linktype == kLinkTypeEthernet ? kEthernetIPv4UdpHeaderLength : 0;
  if (h.capturedLength < offset) {
    std::fprintf(stderr, "pcap record of %u bytes is shorter than its %u-byte Ethernet/IPv4/UDP header: skipped\n",
                 h.capturedLength, offset);
    return 1;
  }
  Address source{};
  source.type = kAddressIPv4;
  decodeReceivedDatagram(packet + offset, h.capturedLength - offset, source, h.tsSec);
  return 1;
}
