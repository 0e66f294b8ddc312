// -t: a pcap stream on standard output; the file header once, then one
// record per emitted flow sample holding its sampled header bytes.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "output/output.h"

namespace {

// Full-capture snaplen, so that readers keep sampled headers longer than
// 128 bytes whole.
constexpr uint32_t kPcapSnaplen = 65535;
constexpr uint32_t kLinkTypeEthernet = 1;

static_assert(sizeof(PcapFileHeader) == 24);

struct PcapRecordHeader {
  uint32_t tsSec;
  uint32_t tsUsec;
  uint32_t inclLen;
  uint32_t origLen;
};

bool writeWhole(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The packet bytes of the record: the sampled header, or with -x the part
// in front of the transport payload. Never more than the header holds.
uint32_t pcapPacketLength(const SampleRecord& r) {
  if (config.omitPayload && r.payloadOffset != 0 && r.payloadOffset < r.headerLen) return r.payloadOffset;
  return r.headerLen;
}

}  // namespace

void writePcapFileHeader() {
  const PcapFileHeader header = {0xA1B2C3D4, 2, 4, 0, 0, kPcapSnaplen, kLinkTypeEthernet};
  stdoutBuffer.flush();
  if (!writeWhole(1, &header, sizeof header)) {
    std::fprintf(stderr, "failed to write tcpdump header: %s\n", std::strerror(errno));
    std::exit(-1);
  }
}

// Write errors on standard output end the process through the output
// buffer's handler ("writePcapPacket: packet write failed", exit -3).
void writePcapPacket(const SampleRecord& r) {
  uint32_t length = pcapPacketLength(r);
  const PcapRecordHeader header = {static_cast<uint32_t>(time(nullptr)), 0, length, r.sampledPacketSize};
  stdoutBuffer.put(&header, sizeof header);
  stdoutBuffer.put(config.pcapPadZeros, static_cast<size_t>(config.pcapRecordPad));
  if (length > 0) stdoutBuffer.put(r.headerBytes, length);
  stdoutBuffer.flush();
}
