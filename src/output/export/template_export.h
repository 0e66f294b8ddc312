// -N 9 / -N 10: NetFlow version 9 (RFC 3954) or IPFIX (RFC 7011) export.
// One data record per sampled IPv4 or IPv6 packet, collected into messages
// of one observation domain (an agent's sub-agent) up to the path MTU. A
// message goes out when the next record would not fit, when the next
// record is of another domain, and when the output is flushed (after each
// batch of input datagrams and at the end of the input).
#pragma once

#include <cstdint>
#include <vector>

#include "core/settings.h"
#include "decode/sample_sink.h"
#include "output/export/export_domains.h"
#include "output/export/export_template.h"
#include "output/export/netflow.h"

enum class ExportFormat { netflow9, ipfix };

// The template refresh of UDP export (RFC 7011 section 8.4, RFC 3954
// section 9): the templates go with a domain's first two messages, and
// again after 1000 messages or 20 seconds.
constexpr uint32_t kTemplateRefreshMessages = 1000;
constexpr int64_t kTemplateRefreshMicros = 20'000'000;

class TemplateExportSink final : public SampleSink {
 public:
  TemplateExportSink(NetflowExporter& exporter, const Settings& settings);
  void flowSample(const SampleRecord& r) override;
  // Sends the message being filled, if any.
  void flush() override;

 private:
  // The template of the family's packets from the message's agent.
  const RecordTemplate& recordTemplate(AddressFamily family) const;
  void beginMessage(ExportDomain& domain, const SampleRecord& first);
  bool templatesDue(const ExportDomain& domain, int64_t now) const;
  void addTemplateSet();
  bool fits(const RecordTemplate& t) const;
  void openDataSet(const RecordTemplate& t);
  void closeSet();
  void writeHeader();

  NetflowExporter& exporter_;
  const ExportFormat format_;
  const bool noScaling_;
  const bool usePeerAs_;
  const size_t messageLimit_;  // bytes of a message: the path MTU less the IP and UDP headers
  ExportDomains domains_;

  // The message being filled: of `domain_` while `records_` > 0.
  std::vector<uint8_t> message_;
  size_t used_ = 0;
  size_t setStart_ = 0;  // of the open set; 0 when none is open
  uint16_t openSetId_ = 0;
  ExportDomain* domain_ = nullptr;
  uint32_t records_ = 0;          // data records in the message
  uint32_t templateRecords_ = 0;  // template records in the message
  RecordOptions options_;
};
