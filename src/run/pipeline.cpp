#include "run/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "datagram/driver.h"

Pipeline::Pipeline(const Settings& settings, NetflowExporter* exporter, Forwarder& forwarder,
                   const PublishedAcceptList& accepted, Policy policy, std::mutex* sharedLock,
                   MessageTarget* messages, const Clock& clock)
    : clock_(clock),
      forwarder_(forwarder),
      policy_(policy),
      filtersSenders_(settings.acceptListGiven),
      accepted_(accepted),
      rejected_(std::make_unique<RejectedSenders>()),
      decodes_(forwarder.hasTargets() ? settings.decodesForwarded : true),
      out_(1),
      outputs_(settings, out_, exporter),
      series_(policy.keepsSeries
                  ? std::make_unique<CounterSeriesTable>(AgentStats::kMaxSources,
                                                         int64_t{settings.metrics.seriesTimeoutSeconds} * 1000000)
                  : nullptr),
      seriesFields_(series_ ? std::make_unique<CounterSeriesFields>(*series_, outputs_.fields()) : nullptr),
      decoder_(settings.vlanFilter, outputs_.fields(), outputs_.samples()),
      stats_(std::make_unique<AgentStats>()) {
  if (sharedLock) out_.shareDescriptor(sharedLock);
  out_.sendLinesTo(messages);
  decoder_.watchCounterSamples(seriesFields_.get());
}

void Pipeline::decode(const Datagram& datagram) {
  out_.beginDatagram();
  decodeDatagram(decoder_, datagram, policy_.countsAgents ? stats_.get() : nullptr);
  std::string_view report = decoder_.diagnostics.text();
  if (!report.empty()) {
    if (policy_.limiter) {
      policy_.limiter->report(report, clock_.monotonicMicros());
    } else {
      std::fwrite(report.data(), 1, report.size(), stderr);
    }
  }
  if (policy_.flushesEachDatagram) outputs_.flush();
  out_.endDatagram();
}

void reportOutputFailure(const Settings& settings, int err) {
  if (err == EPIPE) return;
  if (settings.outputMode == kOutputPcap) {
    std::fprintf(stderr, "writePcapPacket: packet write failed: %s\n", std::strerror(err));
  } else {
    std::fprintf(stderr, "write to standard output failed: %s\n", std::strerror(err));
  }
}
