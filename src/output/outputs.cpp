#include "output/outputs.h"

#include "output/http_log.h"
#include "output/lines.h"
#include "output/text_fields.h"

Outputs::Outputs(const Settings& settings, OutputBuffer& out, NetflowExporter* exporter) {
  switch (settings.outputMode) {
    case kOutputText: fields_ = std::make_unique<TextFields>(out); break;
    case kOutputLines: samples_ = std::make_unique<LinesSink>(out); break;
    case kOutputHttpLog: samples_ = std::make_unique<HttpLogSink>(out); break;
    case kOutputPcap: {
      auto pcap = std::make_unique<PcapSink>(out, settings);
      pcap_ = pcap.get();
      samples_ = std::move(pcap);
      break;
    }
    case kOutputNetFlow:
      if (exporter && exporter->isOpen()) samples_ = std::make_unique<NetflowSink>(*exporter, settings);
      break;
    case kOutputForward: break;
    case kOutputJson: break;  // the JSON lines output is not built yet
  }
}

Outputs::~Outputs() = default;
