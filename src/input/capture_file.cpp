#include "input/capture_file.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "input/frame_parser.h"
#include "input/reassembly.h"

namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kPcapMagicSwapped = 0xD4C3B2A1;
constexpr uint32_t kPcapNanosecondMagic = 0xA1B23C4D;
constexpr uint32_t kPcapNanosecondMagicSwapped = 0x4D3CB2A1;
constexpr uint32_t kLinkTypeEthernet = 1;
constexpr uint32_t kEthernetIPv4UdpHeaderLength = 42;
// Room for any UDP datagram plus its Ethernet/IPv4/UDP header.
constexpr uint32_t kPacketBufferSize = 65535 + kEthernetIPv4UdpHeaderLength;
// Every file is read through this buffer, a regular one too: a mapped
// file whose end is cut off by another program while it is read would
// end the process with SIGBUS; a read just ends early.
constexpr size_t kReadBufferSize = 1 << 18;

constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescriptionBlock = 1;
constexpr uint32_t kSimplePacketBlock = 3;
constexpr uint32_t kEnhancedPacketBlock = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
// The interface table grows with the file; beyond this many interfaces in
// one section a file is taken as hostile rather than held in memory.
constexpr uint32_t kMaxInterfaces = 1u << 20;

constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTimestampResolution = 9;
constexpr uint16_t kOptionTimestampOffset = 14;
constexpr uint8_t kMicroseconds = 6;

struct PcapngInterface {
  uint32_t linkType;
  uint32_t snaplen;      // 0: no limit
  uint8_t tsResolution;  // units of 10^-n seconds, or 2^-n with the top bit set
  int64_t tsOffset;      // seconds added to every timestamp
};

// A frame taken from a record or packet block, decoded once the whole
// block has proved well-formed.
struct PendingFrame {
  bool present;
  uint32_t linkType;
  uint32_t capturedLength;
  uint32_t wireLength;
  int64_t timestamp;   // seconds
  int64_t timeMicros;  // the same time in microseconds, with its fraction
};

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// The system's text for a failed read, or a plain statement when the file
// simply ended early (there is no system error then).
const char* readErrorText(int error) { return error != 0 ? std::strerror(error) : "unexpected end of file"; }

// Whether a read of the descriptor would wait: nothing to read yet from a
// pipe, a socket or a terminal. A regular file never waits.
bool wouldWait(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// poll(), tried again when a signal (SIGUSR1 asking for the statistics)
// interrupts it.
int pollAgainOnSignal(pollfd* fds, nfds_t n, int timeoutMs) {
  int ready;
  do {
    ready = poll(fds, n, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

void reportOversizedRecord(uint32_t capturedLength) {
  std::fprintf(stderr, "pcap record of %u bytes is larger than the %u-byte packet buffer: skipped\n",
               capturedLength, kPacketBufferSize);
}

// Timestamp units per second are 10^n, or 2^n with the top bit set; 0
// when the resolution cannot be held.
uint64_t unitsPerSecond(const PcapngInterface& iface) {
  uint8_t n = iface.tsResolution & 0x7F;
  if (iface.tsResolution & 0x80) return n < 64 ? uint64_t{1} << n : 0;
  if (n > 19) return 0;
  uint64_t perSecond = 1;
  for (uint8_t i = 0; i < n; ++i) perSecond *= 10;
  return perSecond;
}

int64_t timestampSeconds(uint64_t units, const PcapngInterface& iface) {
  uint64_t perSecond = unitsPerSecond(iface);
  uint64_t seconds = perSecond ? units / perSecond : 0;
  // In unsigned arithmetic: a hostile offset wraps instead of overflowing.
  return static_cast<int64_t>(seconds + static_cast<uint64_t>(iface.tsOffset));
}

int64_t timestampMicros(uint64_t units, const PcapngInterface& iface) {
  uint64_t perSecond = unitsPerSecond(iface);
  unsigned __int128 micros = perSecond ? static_cast<unsigned __int128>(units) * 1000000 / perSecond : 0;
  return static_cast<int64_t>(static_cast<uint64_t>(micros) + static_cast<uint64_t>(iface.tsOffset) * 1000000u);
}

uint32_t minimumBlockLength(uint32_t type) {
  switch (type) {
    case kSectionHeaderBlock: return 28;
    case kInterfaceDescriptionBlock: return 20;
    case kSimplePacketBlock: return 16;
    case kEnhancedPacketBlock: return 32;
    default: return 12;
  }
}

}  // namespace

// Everything the reader keeps between calls: the file, its format and byte
// order, the pcapng section being read, and the frame buffer.
struct CaptureReader::State {
  FILE* file;
  std::string name;
  uint32_t recordPad;
  // The file is read through its descriptor into readBuffer (a stream
  // without one, in memory, through fread). The bytes at hand are
  // data[bufferedFrom, bufferedTo).
  std::unique_ptr<char[]> readBuffer;
  const char* data = nullptr;
  int fd = -1;
  bool mayWait = false;  // a pipe, socket or terminal
  std::function<void()> beforeWaiting;
  int stopFd = -1;  // readable once the reading is to stop
  size_t bufferedFrom = 0;
  size_t bufferedTo = 0;
  bool atEnd = false;   // the file has ended
  int readError = 0;    // the errno of a failed read

  PcapFileHeader header{};
  bool pcapng = false;
  bool byteSwapped = false;  // classic pcap written in the other byte order
  bool nanoseconds = false;  // classic pcap with nanosecond record times
  uint64_t bytesRead = 0;    // position in the capture file, for messages
  uint32_t recordNumber = 0; // packet records so far, counting from 1

  // The pcapng section being read: its byte order and its interfaces.
  bool sectionSwapped = false;
  std::vector<PcapngInterface> interfaces;
  uint64_t blockStart = 0;

  FragmentReassembler reassembler;

  uint8_t packet[kPacketBufferSize];
  // The frame being decoded: in the packet buffer, or where it lies in
  // the bytes at hand when nothing more is read before it is decoded.
  const uint8_t* frameBytes = packet;
  uint8_t scratch[4096];  // bytes read only to be dropped

  ~State() { std::fclose(file); }

  [[noreturn]] void fail(Failure f) { throw Error{f}; }

  // Fills the read buffer anew; false at the end of the file or on an error.
  bool refill() {
    bufferedFrom = bufferedTo = 0;
    if (atEnd || readError != 0) return false;
    if (!readBuffer) readBuffer.reset(new char[kReadBufferSize]);
    data = readBuffer.get();
    if (fd < 0) {
      errno = 0;
      size_t got = std::fread(readBuffer.get(), 1, kReadBufferSize, file);
      if (got == 0) {
        readError = std::ferror(file) ? errno : 0;
        atEnd = readError == 0;
      }
      bufferedTo = got;
      return got > 0;
    }
    if (!awaitInput()) fail(Failure::stopped);
    ssize_t got = ::read(fd, readBuffer.get(), kReadBufferSize);
    if (got < 0) readError = errno;
    if (got == 0) atEnd = true;
    bufferedTo = got > 0 ? static_cast<size_t>(got) : 0;
    return got > 0;
  }

  // Hands the output on before a read that would wait; false when the
  // stop descriptor is readable, before the input or instead of it.
  bool awaitInput() {
    if (stopFd < 0) {
      if (mayWait && beforeWaiting && wouldWait(fd)) beforeWaiting();
      return true;
    }
    pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t n = mayWait ? 2 : 1;
    if (pollAgainOnSignal(p, n, 0) == 0 && mayWait) {
      if (beforeWaiting) beforeWaiting();
      pollAgainOnSignal(p, n, -1);
    }
    return (p[0].revents & POLLIN) == 0;
  }

  size_t readSome(void* buf, size_t n) {
    if (n != 0 && bufferedTo - bufferedFrom >= n) {
      std::memcpy(buf, data + bufferedFrom, n);
      bufferedFrom += n;
      bytesRead += n;
      return n;
    }
    auto* out = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n && (bufferedFrom < bufferedTo || refill())) {
      size_t chunk = std::min(n - got, bufferedTo - bufferedFrom);
      std::memcpy(out + got, data + bufferedFrom, chunk);
      bufferedFrom += chunk;
      got += chunk;
    }
    bytesRead += got;
    return got;
  }
  bool readExactly(void* buf, size_t n) { return readSome(buf, n) == n; }

  // Reads and drops n bytes; false when the file ends first.
  bool discardBytes(uint32_t n) {
    while (n > 0) {
      uint32_t chunk = n < sizeof scratch ? n : static_cast<uint32_t>(sizeof scratch);
      if (!readExactly(scratch, chunk)) return false;
      n -= chunk;
    }
    return true;
  }

  // Reads a record's captured bytes into the packet buffer, or drops them
  // when they do not fit; false when the file ends first.
  // With inPlace, a frame wholly among the bytes at hand is decoded where
  // it lies, which holds until the next refill.
  bool readFrameBytes(uint32_t capturedLength, bool* fits, bool inPlace) {
    *fits = capturedLength <= kPacketBufferSize;
    frameBytes = packet;
    if (*fits && inPlace && bufferedTo - bufferedFrom >= capturedLength) {
      frameBytes = reinterpret_cast<const uint8_t*>(data + bufferedFrom);
      bufferedFrom += capturedLength;
      bytesRead += capturedLength;
      return true;
    }
    return *fits ? readExactly(packet, capturedLength) : discardBytes(capturedLength);
  }

  bool frameDatagram(const PendingFrame& frame, Datagram& out);
  bool reassembledDatagram(const FragmentReassembler::Payload& whole, const PendingFrame& frame, Datagram& out);
  bool datagramAtFixedOffset(const PendingFrame& frame, Datagram& out);

  void readPcapFileHeader();
  PendingFrame readPcapRecord(bool* atEnd);

  [[noreturn]] __attribute__((format(printf, 2, 3))) void malformedBlock(const char* format, ...);
  uint16_t load16(const uint8_t* p) const {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return sectionSwapped ? swap16(v) : v;
  }
  uint32_t load32(const uint8_t* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return sectionSwapped ? swap32(v) : v;
  }
  uint64_t load64(const uint8_t* p) const {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return sectionSwapped ? __builtin_bswap64(v) : v;
  }
  void readBlockBytes(void* buf, uint32_t n) {
    if (!readExactly(buf, n)) malformedBlock("the block ends early: %s", readErrorText(readError));
  }
  void skipBlockBytes(uint32_t n) {
    if (!discardBytes(n)) malformedBlock("the block ends early: %s", readErrorText(readError));
  }
  void checkBlockLength(uint32_t type, uint32_t length) {
    if (length < minimumBlockLength(type) || length % 4 != 0)
      malformedBlock("block type 0x%08x has length %u (needs a multiple of 4, at least %u)", type, length,
                     minimumBlockLength(type));
  }
  void checkTrailingLength(uint32_t length) {
    uint8_t trailer[4];
    readBlockBytes(trailer, 4);
    if (load32(trailer) != length)
      malformedBlock("trailing block length %u differs from the leading %u", load32(trailer), length);
  }
  void startSection(const uint8_t* head);
  void readInterfaceOptions(const uint8_t* options, uint32_t size, PcapngInterface& iface) const;
  void readInterfaceDescription(uint32_t bodyLength);
  bool readPacketData(uint32_t dataRoom, uint32_t capturedLength);
  const PcapngInterface& packetInterface(uint32_t id) {
    if (id >= interfaces.size())
      malformedBlock("packet on interface %u, but the section describes %zu", id, interfaces.size());
    return interfaces[id];
  }
  PendingFrame readEnhancedPacket(uint32_t bodyLength);
  PendingFrame readSimplePacket(uint32_t bodyLength);
  PendingFrame readPcapngBlock(bool* atEnd);
};

// A frame whose headers do not parse keeps the fixed layout: Ethernet +
// IPv4 + UDP in 42 bytes for Ethernet, the bare datagram otherwise.
bool CaptureReader::State::datagramAtFixedOffset(const PendingFrame& f, Datagram& out) {
  uint32_t offset = f.linkType == kLinkTypeEthernet ? kEthernetIPv4UdpHeaderLength : 0;
  if (f.capturedLength < offset) {
    std::fprintf(stderr, "pcap record of %u bytes is shorter than its %u-byte Ethernet/IPv4/UDP header: skipped\n",
                 f.capturedLength, offset);
    return false;
  }
  Address source{};
  source.type = kAddressIPv4;
  out = Datagram{frameBytes + offset, f.capturedLength - offset, source, f.timestamp, f.timeMicros};
  return true;
}

// The sFlow datagram of the frame being decoded, if it has one.
bool CaptureReader::State::frameDatagram(const PendingFrame& f, Datagram& out) {
  if (f.capturedLength < f.wireLength) {
    std::fprintf(stderr, "incomplete datagram (pcap snaplen too short)\n");
    return false;
  }
  FrameContents frame = parseCapturedFrame(f.linkType, frameBytes, f.capturedLength);
  switch (frame.kind) {
    case FrameKind::kUdp:
      out = Datagram{frameBytes + frame.payloadOffset, frame.payloadLength, frame.source, f.timestamp, f.timeMicros,
                     frame.sourcePort};
      return true;
    case FrameKind::kNotUdp:
      std::fprintf(stderr, "capture record %u is not UDP (IP protocol %u): skipped\n", recordNumber,
                   frame.ipProtocol);
      return false;
    case FrameKind::kFragment: {
      FragmentReassembler::Payload whole;
      return reassembler.add(frame.fragment, frameBytes, recordNumber, f.timeMicros, &whole) &&
             reassembledDatagram(whole, f, out);
    }
    case FrameKind::kBadFragment:
      std::fprintf(stderr, "capture record %u is an IP fragment that cannot be reassembled (%s): skipped\n",
                   recordNumber, frame.fragmentProblem);
      return false;
    case FrameKind::kUnrecognised:
      return datagramAtFixedOffset(f, out);
  }
  return false;
}

// The UDP datagram of a payload put back together from IP fragments; it
// must hold all the bytes its UDP header counts. It takes the time of the
// record that completed it.
bool CaptureReader::State::reassembledDatagram(const FragmentReassembler::Payload& whole, const PendingFrame& f,
                                               Datagram& out) {
  FrameContents t = parseReassembledPayload(whole.ipVersion, whole.protocol, whole.bytes, whole.length);
  switch (t.kind) {
    case FrameKind::kUdp:
      if (t.udpLength - 8 > t.payloadLength) {
        std::fprintf(stderr,
                     "reassembled IP datagram begun in capture record %u has %u UDP bytes, but its UDP length is "
                     "%u: skipped\n",
                     whole.firstRecord, t.payloadLength + 8, t.udpLength);
        return false;
      }
      out = Datagram{whole.bytes + t.payloadOffset, t.payloadLength, whole.source, f.timestamp, f.timeMicros,
                     t.sourcePort};
      return true;
    case FrameKind::kNotUdp:
      std::fprintf(stderr, "capture record %u is not UDP (IP protocol %u): skipped\n", whole.firstRecord,
                   t.ipProtocol);
      return false;
    default:
      std::fprintf(stderr, "reassembled IP datagram begun in capture record %u has no UDP header: skipped\n",
                   whole.firstRecord);
      return false;
  }
}

// ---- classic pcap ----

void CaptureReader::State::readPcapFileHeader() {
  PcapFileHeader& h = header;
  nanoseconds = h.magic == kPcapNanosecondMagic || h.magic == kPcapNanosecondMagicSwapped;
  if (h.magic == kPcapMagicSwapped || h.magic == kPcapNanosecondMagicSwapped) {
    byteSwapped = true;
    h.versionMajor = swap16(h.versionMajor);
    h.versionMinor = swap16(h.versionMinor);
    h.thiszone = static_cast<int32_t>(swap32(static_cast<uint32_t>(h.thiszone)));
    h.sigfigs = swap32(h.sigfigs);
    h.snaplen = swap32(h.snaplen);
    h.linktype = swap32(h.linktype);
  } else if (h.magic != kPcapMagic && h.magic != kPcapNanosecondMagic) {
    std::fprintf(stderr, "%s not recognized as a tcpdump file\n(magic number = %08x instead of %08x)\n",
                 name.c_str(), h.magic, kPcapMagic);
    fail(Failure::notACaptureFile);
  }
  std::fprintf(stderr, "pcap version=%d.%d snaplen=%d linktype=%d \n", h.versionMajor, h.versionMinor,
               static_cast<int>(h.snaplen), static_cast<int>(h.linktype));
}

PendingFrame CaptureReader::State::readPcapRecord(bool* atEnd) {
  PcapRecordHeader h;
  size_t got = readSome(&h, sizeof h);
  if (got != sizeof h) {
    // Only a file that ends between records ends well; one that ends
    // inside a record header is cut short, like a record whose bytes end early.
    if (got == 0 && atEnd) {
      *atEnd = true;
      return {};
    }
    if (atEnd) {
      std::fprintf(stderr, "unable to read pcap packet from %s : %s\n", name.c_str(), readErrorText(readError));
      fail(Failure::recordUnreadable);
    }
    std::fprintf(stderr, "unable to read pcap packet header from %s : %s\n", name.c_str(), readErrorText(readError));
    fail(Failure::recordHeaderUnreadable);
  }
  if (recordPad != 0 && !readExactly(packet, recordPad)) {
    std::fprintf(stderr, "unable to read pcap header pad (%d bytes)\n", static_cast<int>(recordPad));
    fail(Failure::padUnreadable);
  }
  if (byteSwapped) {
    h.tsSec = swap32(h.tsSec);
    h.tsUsec = swap32(h.tsUsec);
    h.capturedLength = swap32(h.capturedLength);
    h.wireLength = swap32(h.wireLength);
  }
  ++recordNumber;

  bool fits;
  if (!readFrameBytes(h.capturedLength, &fits, true)) {
    std::fprintf(stderr, "unable to read pcap packet from %s : %s\n", name.c_str(), readErrorText(readError));
    fail(Failure::recordUnreadable);
  }
  if (!fits) {
    reportOversizedRecord(h.capturedLength);
    return {};
  }
  int64_t fraction = nanoseconds ? h.tsUsec / 1000 : h.tsUsec;
  return {true, header.linktype, h.capturedLength, h.wireLength, h.tsSec, int64_t{h.tsSec} * 1000000 + fraction};
}

// ---- pcapng ----

void CaptureReader::State::malformedBlock(const char* format, ...) {
  std::fprintf(stderr, "malformed pcapng block at byte %llu of %s: ", static_cast<unsigned long long>(blockStart),
               name.c_str());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  fail(Failure::malformedPcapng);
}

// The 24 bytes in front of a section header's options: block type, length,
// byte-order magic, version, section length.
void CaptureReader::State::startSection(const uint8_t* head) {
  uint32_t magic;
  std::memcpy(&magic, head + 8, 4);
  if (magic == kByteOrderMagic) {
    sectionSwapped = false;
  } else if (magic == swap32(kByteOrderMagic)) {
    sectionSwapped = true;
  } else {
    malformedBlock("byte-order magic %08x is not %08x in either byte order", magic, kByteOrderMagic);
  }
  interfaces.clear();
  uint32_t length = load32(head + 4);
  uint16_t major = load16(head + 12);
  uint16_t minor = load16(head + 14);
  checkBlockLength(kSectionHeaderBlock, length);
  if (major != 1) malformedBlock("unsupported pcapng version %u.%u", major, minor);
  skipBlockBytes(length - 28);
  checkTrailingLength(length);
  std::fprintf(stderr, "pcapng version=%d.%d \n", major, minor);
}

void CaptureReader::State::readInterfaceOptions(const uint8_t* options, uint32_t size,
                                                PcapngInterface& iface) const {
  uint32_t at = 0;
  while (size - at >= 4) {
    uint16_t code = load16(options + at);
    uint32_t length = load16(options + at + 2);
    at += 4;
    if (code == kOptionEnd || length > size - at) return;
    if (code == kOptionTimestampResolution && length >= 1) iface.tsResolution = options[at];
    if (code == kOptionTimestampOffset && length >= 8) iface.tsOffset = static_cast<int64_t>(load64(options + at));
    uint32_t padded = (length + 3) & ~3u;
    at += padded < size - at ? padded : size - at;
  }
}

void CaptureReader::State::readInterfaceDescription(uint32_t bodyLength) {
  uint8_t fixed[8];
  readBlockBytes(fixed, 8);
  if (interfaces.size() == kMaxInterfaces)
    malformedBlock("the section describes more than %u interfaces", kMaxInterfaces);
  PcapngInterface iface = {load16(fixed), load32(fixed + 4), kMicroseconds, 0};

  // The options go through the packet buffer, which holds no frame now;
  // options beyond its size are dropped unread.
  uint32_t optionsLength = bodyLength - 8;
  uint32_t kept = optionsLength < kPacketBufferSize ? optionsLength : kPacketBufferSize;
  readBlockBytes(packet, kept);
  skipBlockBytes(optionsLength - kept);
  readInterfaceOptions(packet, kept, iface);
  std::fprintf(stderr, "pcapng interface=%zu snaplen=%u linktype=%u \n", interfaces.size(), iface.snaplen,
               iface.linkType);
  interfaces.push_back(iface);
}

// Reads the frame of a packet block into the packet buffer, then the rest
// of the body; false when the frame is too large to decode.
bool CaptureReader::State::readPacketData(uint32_t dataRoom, uint32_t capturedLength) {
  ++recordNumber;
  bool fits;
  if (!readFrameBytes(capturedLength, &fits, false)) malformedBlock("the block ends early: %s", readErrorText(readError));
  skipBlockBytes(dataRoom - capturedLength);
  if (!fits) reportOversizedRecord(capturedLength);
  return fits;
}

PendingFrame CaptureReader::State::readEnhancedPacket(uint32_t bodyLength) {
  uint8_t fixed[20];
  readBlockBytes(fixed, 20);
  const PcapngInterface& iface = packetInterface(load32(fixed));
  uint64_t units = (static_cast<uint64_t>(load32(fixed + 4)) << 32) | load32(fixed + 8);
  uint32_t capturedLength = load32(fixed + 12);
  uint32_t dataRoom = bodyLength - 20;
  if (capturedLength > dataRoom)
    malformedBlock("captured length %u exceeds the block's %u data bytes", capturedLength, dataRoom);
  if (!readPacketData(dataRoom, capturedLength)) return {};
  return {true, iface.linkType, capturedLength, load32(fixed + 16), timestampSeconds(units, iface),
          timestampMicros(units, iface)};
}

// A simple packet block belongs to the section's first interface and holds
// the frame cut to that interface's snapshot length.
PendingFrame CaptureReader::State::readSimplePacket(uint32_t bodyLength) {
  uint8_t fixed[4];
  readBlockBytes(fixed, 4);
  if (interfaces.empty()) malformedBlock("simple packet block before any interface description");
  const PcapngInterface& iface = interfaces[0];
  uint32_t wireLength = load32(fixed);
  uint32_t dataRoom = bodyLength - 4;
  uint32_t capturedLength = wireLength < dataRoom ? wireLength : dataRoom;
  if (iface.snaplen != 0 && iface.snaplen < capturedLength) capturedLength = iface.snaplen;
  if (!readPacketData(dataRoom, capturedLength)) return {};
  return {true, iface.linkType, capturedLength, wireLength, 0, 0};
}

PendingFrame CaptureReader::State::readPcapngBlock(bool* atEnd) {
  blockStart = bytesRead;
  uint8_t head[24];
  size_t got = readSome(head, 8);
  if (got == 0 && atEnd) {
    *atEnd = true;
    return {};
  }
  if (got != 8) malformedBlock("the block header ends early: %s", readErrorText(readError));
  uint32_t type = load32(head);
  if (type == kSectionHeaderBlock) {
    readBlockBytes(head + 8, 16);
    startSection(head);
    return {};
  }
  uint32_t length = load32(head + 4);
  checkBlockLength(type, length);
  uint32_t bodyLength = length - 12;
  PendingFrame frame{};
  switch (type) {
    case kInterfaceDescriptionBlock: readInterfaceDescription(bodyLength); break;
    case kEnhancedPacketBlock: frame = readEnhancedPacket(bodyLength); break;
    case kSimplePacketBlock: frame = readSimplePacket(bodyLength); break;
    default: skipBlockBytes(bodyLength); break;
  }
  checkTrailingLength(length);
  return frame;
}

// ---- the reader ----

CaptureReader::CaptureReader(FILE* file, std::string name, uint32_t recordPad) : s_(new State{}) {
  s_->file = file;
  s_->name = std::move(name);
  s_->recordPad = recordPad;
  s_->fd = fileno(file);
  struct stat st;
  const bool regular = s_->fd >= 0 && fstat(s_->fd, &st) == 0 && S_ISREG(st.st_mode);
  s_->mayWait = s_->fd >= 0 && !regular;
}

void CaptureReader::beforeWaiting(std::function<void()> handler) { s_->beforeWaiting = std::move(handler); }

void CaptureReader::stopWhenReadable(int fd) { s_->stopFd = fd; }

CaptureReader::~CaptureReader() = default;

void CaptureReader::readFileHeader() {
  State& s = *s_;
  PcapFileHeader& h = s.header;
  if (!s.readExactly(&h, sizeof h)) {
    std::fprintf(stderr, "unable to read pcap header from %s : %s\n", s.name.c_str(), readErrorText(s.readError));
    s.fail(Failure::headerUnreadable);
  }
  if (h.magic != kSectionHeaderBlock) {
    s.readPcapFileHeader();
    return;
  }
  s.pcapng = true;
  uint8_t head[24];
  std::memcpy(head, &h, sizeof head);
  s.blockStart = 0;
  s.startSection(head);
}

bool CaptureReader::next(Datagram& out) {
  State& s = *s_;
  try {
    for (;;) {
      bool atEnd = false;
      PendingFrame frame = s.pcapng ? s.readPcapngBlock(&atEnd) : s.readPcapRecord(&atEnd);
      if (atEnd) {
        s.reassembler.finish();
        return false;
      }
      if (!frame.present) continue;
      s.reassembler.expire(frame.timeMicros);
      if (s.frameDatagram(frame, out)) return true;
    }
  } catch (const Error&) {
    s.reassembler.finish();  // the file ends here too
    throw;
  }
}
