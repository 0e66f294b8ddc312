// -c/-d: every qualifying flow sample goes to the NetFlow collector as a
// NetFlow version 5 datagram of its own (24-byte header, one 48-byte record).
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "core/settings.h"
#include "decode/sample_sink.h"

// The exporter's uptime at `millis` (since 1970), as NetFlow versions 5
// and 9 give flow times, for a message whose header ties it to
// `exportSeconds`: the milliseconds since the UTC midnight before the day
// of the export time. It is never 0 (which collectors read as no time),
// and 32 bits hold it for more than a day to either side; a time further
// off is cut to the nearest it can give.
uint32_t exporterUptimeMillis(uint64_t millis, uint32_t exportSeconds);

// The connected socket to the collector and the export sequence number.
class NetflowExporter {
 public:
  enum class OpenResult { opened, socketFailed, connectFailed };

  NetflowExporter() = default;
  // Sends on an already connected datagram socket (tests).
  explicit NetflowExporter(int socket) : socket_(socket) {}
  ~NetflowExporter();
  NetflowExporter(const NetflowExporter&) = delete;
  NetflowExporter& operator=(const NetflowExporter&) = delete;

  OpenResult open(uint32_t address, uint16_t port);
  // The collector of the settings, IPv4 or IPv6.
  OpenResult open(const Settings& settings);
  bool isOpen() const { return socket_ >= 0; }
  bool sendsOverIPv6() const { return ipv6_; }
  // A failed send is neither reported nor retried.
  void send(const uint8_t* datagram, size_t length);
  uint32_t nextSequence() { return sequence_++; }

 private:
  OpenResult connectTo(const sockaddr* collector, socklen_t length);

  int socket_ = -1;
  bool owned_ = false;
  bool ipv6_ = false;
  uint32_t sequence_ = 0;
};

class NetflowSink final : public SampleSink {
 public:
  NetflowSink(NetflowExporter& exporter, const Settings& settings)
      : exporter_(exporter), usePeerAs_(settings.netflowUsePeerAs), noScaling_(settings.netflowNoScaling) {}
  void flowSample(const SampleRecord& r) override;

 private:
  NetflowExporter& exporter_;
  bool usePeerAs_;
  bool noScaling_;
};
