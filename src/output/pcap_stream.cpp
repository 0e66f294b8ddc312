#include "output/pcap_stream.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/pcap_file.h"

namespace {

// Full-capture snaplen, so that readers keep sampled headers longer than
// 128 bytes whole.
constexpr uint32_t kPcapSnaplen = 65535;
constexpr uint32_t kLinkTypeEthernet = 1;

// Room for the longest record header pad.
constexpr uint8_t kPadZeros[kMaxPcapRecordPad] = {};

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
uint32_t pcapPacketLength(const SampleRecord& r, bool omitPayload) {
  if (omitPayload && r.payloadOffset != 0 && r.payloadOffset < r.headerLen) return r.payloadOffset;
  return r.headerLen;
}

}  // namespace

PcapSink::PcapSink(OutputBuffer& out, const Settings& settings)
    : out_(out),
      omitPayload_(settings.omitPayload),
      recordPad_(static_cast<uint32_t>(settings.pcapRecordPad)) {}  // 0 to 100, checked by the command line

bool PcapSink::writeFileHeader(int fd) {
  const PcapFileHeader header = {0xA1B2C3D4, 2, 4, 0, 0, kPcapSnaplen, kLinkTypeEthernet};
  out_.flush();
  return writeWhole(fd, &header, sizeof header);
}

// Each record is flushed whole, so that a reader of the stream sees it at once.
void PcapSink::flowSample(const SampleRecord& r) {
  uint32_t length = pcapPacketLength(r, omitPayload_);
  const PcapRecordHeader header = {static_cast<uint32_t>(time(nullptr)), 0, length, r.sampledPacketSize};
  out_.put(&header, sizeof header);
  out_.put(kPadZeros, recordPad_);
  if (length > 0) out_.put(r.headerBytes, length);
  out_.flush();
}
