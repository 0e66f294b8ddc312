// -c/-d: every qualifying flow sample goes to the NetFlow collector as a
// NetFlow version 5 datagram of its own (24-byte header, one 48-byte record).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/send_error_reports.h"
#include "core/settings.h"
#include "decode/sample_sink.h"

// The exporter's uptime at `millis` (since 1970), as NetFlow versions 5
// and 9 give flow times, for a message whose header ties it to
// `exportSeconds`: the milliseconds since the UTC midnight before the day
// of the export time. It is never 0 (which collectors read as no time),
// and 32 bits hold it for more than a day to either side; a time further
// off is cut to the nearest it can give.
uint32_t exporterUptimeMillis(uint64_t millis, uint32_t exportSeconds);

// The connected socket to the collector, the export sequence number and
// the counts of what was sent, and the clock of the export. A failed send is counted and reported on
// standard error (at most one line a second, see SendErrorReports), from
// the thread that sends; it is not retried.
class NetflowExporter {
 public:
  enum class OpenResult { opened, socketFailed, connectFailed };
  struct Counts {
    uint64_t messages;    // sent
    uint64_t records;     // the data records in them
    uint64_t sendErrors;  // messages whose send failed
  };

  // `clock` keeps the report intervals and the templates' refresh.
  explicit NetflowExporter(const Clock& clock = systemClock()) : clock_(clock) {}
  // Sends on an already connected datagram socket (tests).
  explicit NetflowExporter(int socket, const Clock& clock = systemClock())
      : clock_(clock),
        socket_(socket),
        ownReports_(std::make_unique<SendErrorReports>("")),
        reports_(ownReports_.get()) {}
  ~NetflowExporter();
  NetflowExporter(const NetflowExporter&) = delete;
  NetflowExporter& operator=(const NetflowExporter&) = delete;

  OpenResult open(uint32_t address, uint16_t port);
  // The collector of the settings, IPv4 or IPv6.
  OpenResult open(const Settings& settings);
  bool isOpen() const { return socket_ >= 0; }
  bool sendsOverIPv6() const { return ipv6_; }
  // Sends one message of `records` data records.
  void send(const uint8_t* datagram, size_t length, uint32_t records);
  // Reports failed sends together with `other` (the exporters of one
  // collector's workers), at most one line a second for all of them;
  // `other` must outlive the sends and finish().
  void reportWith(const NetflowExporter& other) { reports_ = other.reports_; }
  // Tells the failures held back once their second is over.
  void tick();
  // Tells the failures held back now (the end of the run).
  void finish();
  uint32_t nextSequence() { return sequence_++; }
  // Readable from any thread.
  Counts counts() const;
  // "HOST/PORT" of the collector.
  const std::string& collector() const { return collector_; }
  const Clock& clock() const { return clock_; }

 private:
  OpenResult connectTo(const sockaddr* collector, socklen_t length);

  const Clock& clock_;
  int socket_ = -1;
  bool owned_ = false;
  bool ipv6_ = false;
  uint32_t sequence_ = 0;
  std::string collector_;
  std::unique_ptr<SendErrorReports> ownReports_;
  SendErrorReports* reports_ = nullptr;  // the own, or those of reportWith()
  bool reportsHeld_ = false;  // the sending thread's
  std::atomic<uint64_t> messages_{0};
  std::atomic<uint64_t> records_{0};
  std::atomic<uint64_t> sendErrors_{0};
};

// The statistics line of the open exporters of a run (one per worker,
// summed): "stats netflow collector=HOST/PORT version=N messages=N
// records=N send_errors=N"; empty when none is open.
std::string netflowStatsLine(uint32_t version, const std::vector<const NetflowExporter*>& exporters);

class NetflowSink final : public SampleSink {
 public:
  NetflowSink(NetflowExporter& exporter, const Settings& settings)
      : exporter_(exporter), usePeerAs_(settings.netflowUsePeerAs), noScaling_(settings.netflowNoScaling) {}
  void flowSample(const SampleRecord& r) override;
  void flush() override { exporter_.tick(); }

 private:
  NetflowExporter& exporter_;
  bool usePeerAs_;
  bool noScaling_;
};
