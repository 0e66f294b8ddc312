/*
 * Builds the output that the settings ask for, at most one, and keeps it for the life of the
 * object. Callers fetch it through fields() or samples(), either of which may be null.
 */
#include "output/outputs.h"

#include "output/samples/flow_record_sink.h"
#include "output/samples/http_log.h"
#include "output/fields/json_fields.h"
#include "output/samples/lines.h"
#include "output/export/template_export.h"
#include "output/fields/text_fields.h"

Outputs::Outputs(const Settings& settings, OutputBuffer& out, NetflowExporter* exporter) {
  switch (settings.outputMode) {
    case kOutputText: fields_ = std::make_unique<TextFields>(out); break;
    case kOutputLines: samples_ = std::make_unique<LinesSink>(out); break;
    case kOutputHttpLog: samples_ = std::make_unique<HttpLogSink>(out); break;
    case kOutputPcap: {
      auto pcap = std::make_unique<PcapSink>(out, settings);
      // Taken before the move, which leaves `pcap` empty; samples_ remains the owner.
      pcap_ = pcap.get();
      samples_ = std::move(pcap);
      break;
    }
    case kOutputNetFlow:
      // Without an open exporter both sides stay null and nothing is exported.
      if (!exporter || !exporter->isOpen()) break;
      if (settings.netflowVersion == 5) {
        samples_ = std::make_unique<NetflowSink>(*exporter, settings);
      } else {
        samples_ = std::make_unique<TemplateExportSink>(*exporter, settings);
      }
      break;
    case kOutputJson: {
      // Both outputs: the fields build the line, the sample hand-over
      // (after the VLAN filter) lets it out.
      auto json = std::make_unique<JsonFields>(out);
      // The same object serves both levels, but fields_ alone owns it, so it is destroyed once.
      jsonSamples_ = json.get();
      fields_ = std::move(json);
      break;
    }
    case kOutputFlowProtobuf: samples_ = std::make_unique<FlowRecordSink>(out, FlowRecordFormat::kProtobuf); break;
    case kOutputFlowJson: samples_ = std::make_unique<FlowRecordSink>(out, FlowRecordFormat::kJson); break;
    case kOutputForward:
    case kOutputQuiet: break;
  }
}

Outputs::~Outputs() = default;

void Outputs::flush() {
  // The JSON output is not reached here, because samples_ is null in that mode.
  if (samples_) samples_->flush();
}
