#include "output/export/template_export.h"

#include <algorithm>
#include <cstring>

#include "core/big_endian.h"

namespace {

constexpr size_t kNetflow9HeaderLength = 20;
constexpr size_t kIpfixHeaderLength = 16;
constexpr size_t kSetHeaderLength = 4;
constexpr uint16_t kNetflow9TemplateSetId = 0;
constexpr uint16_t kIpfixTemplateSetId = 2;
constexpr uint16_t kNetflow9Version = 9;
constexpr uint16_t kIpfixVersion = 10;
constexpr size_t kIPv4HeaderLength = 20;
constexpr size_t kIPv6HeaderLength = 40;
constexpr size_t kUdpHeaderLength = 8;

// The pending message's domain was used last, so a lookup of another agent
// never evicts it while the message is filled.
static_assert(ExportDomains::kWays >= 2);

size_t messageLimit(const Settings& settings, const NetflowExporter& exporter) {
  size_t ipHeader = exporter.sendsOverIPv6() ? kIPv6HeaderLength : kIPv4HeaderLength;
  return settings.netflowPathMtu - ipHeader - kUdpHeaderLength;
}

}  // namespace

TemplateExportSink::TemplateExportSink(NetflowExporter& exporter, const Settings& settings)
    : exporter_(exporter),
      format_(settings.netflowVersion == kIpfixVersion ? ExportFormat::ipfix : ExportFormat::netflow9),
      noScaling_(settings.netflowNoScaling),
      usePeerAs_(settings.netflowUsePeerAs),
      messageLimit_(messageLimit(settings, exporter)),
      message_(messageLimit_) {}

const RecordTemplate& TemplateExportSink::recordTemplate(AddressFamily family) const {
  const AddressFamily agent = agentAddressFamily(domain_->agent);
  return format_ == ExportFormat::ipfix ? ipfixTemplate(family, agent) : netflow9Template(family, agent);
}

// Samples with an IPv4 or IPv6 packet; later IPv4 fragments are not
// exported, as in version 5.
void TemplateExportSink::flowSample(const SampleRecord& r) {
  AddressFamily family;
  if (!sampledAddressFamily(r, &family) || r.packet.ipFragmentOffset > 0) return;
  ExportDomain& domain = domains_.find(r.datagram.agent, r.datagram.agentSubId);
  if (records_ > 0 && &domain != domain_) flush();
  if (records_ > 0 && !fits(recordTemplate(family))) flush();
  if (records_ == 0) beginMessage(domain, r);
  const RecordTemplate& t = recordTemplate(family);
  if (!fits(t)) return;  // a path MTU too small for one record
  if (openSetId_ != t.id) openDataSet(t);
  writeDataRecord(&message_[used_], t, r, options_);
  used_ += t.recordLength();
  ++records_;
}

void TemplateExportSink::flush() {
  exporter_.tick();
  if (records_ == 0) return;
  closeSet();
  writeHeader();
  exporter_.send(message_.data(), used_, records_);
  ++domain_->messages;
  ++domain_->messagesSinceTemplates;
  domain_->dataRecords += records_;
  records_ = 0;
  templateRecords_ = 0;
}

// The message's export time is its first record's time (the capture
// record's, or the receipt's): the records of a message are of a batch
// of input, seconds apart at most.
void TemplateExportSink::beginMessage(ExportDomain& domain, const SampleRecord& first) {
  domain_ = &domain;
  used_ = format_ == ExportFormat::ipfix ? kIpfixHeaderLength : kNetflow9HeaderLength;
  setStart_ = 0;
  openSetId_ = 0;
  const uint32_t exportSeconds = static_cast<uint32_t>(std::max<int64_t>(first.datagram.timeMicros, 0) / 1000000);
  options_ = RecordOptions{noScaling_, usePeerAs_, exportSeconds};
  const int64_t now = exporter_.clock().monotonicMicros();
  if (!templatesDue(domain, now)) return;
  addTemplateSet();
  domain.messagesSinceTemplates = 0;
  domain.templatesSentMicros = now;
}

bool TemplateExportSink::templatesDue(const ExportDomain& domain, int64_t now) const {
  return domain.messages < 2 || domain.messagesSinceTemplates >= kTemplateRefreshMessages ||
         now - domain.templatesSentMicros >= kTemplateRefreshMicros;
}

// Both templates of the domain's agent, whichever records follow: a
// collector learns each family's before its first record.
void TemplateExportSink::addTemplateSet() {
  const RecordTemplate* templates[] = {&recordTemplate(AddressFamily::ipv4), &recordTemplate(AddressFamily::ipv6)};
  size_t length = kSetHeaderLength;
  for (const RecordTemplate* t : templates) length += t->templateRecordLength();
  if (used_ + length > messageLimit_) return;
  setStart_ = used_;
  store16(&message_[used_], format_ == ExportFormat::ipfix ? kIpfixTemplateSetId : kNetflow9TemplateSetId);
  used_ += kSetHeaderLength;
  for (const RecordTemplate* t : templates) {
    writeTemplateRecord(&message_[used_], *t);
    used_ += t->templateRecordLength();
  }
  templateRecords_ = 2;
  closeSet();
}

// The message size with one more record of `t` and every set closed: a
// new data set when the open one is of another template, and the padding.
bool TemplateExportSink::fits(const RecordTemplate& t) const {
  auto padded = [](size_t end, size_t start) { return start == 0 ? end : end + (4 - (end - start) % 4) % 4; };
  size_t end = used_;
  size_t start = setStart_;
  if (openSetId_ != t.id) {
    end = padded(end, start);
    start = end;
    end += kSetHeaderLength;
  }
  return padded(end + t.recordLength(), start) <= messageLimit_;
}

void TemplateExportSink::openDataSet(const RecordTemplate& t) {
  closeSet();
  setStart_ = used_;
  store16(&message_[used_], t.id);
  used_ += kSetHeaderLength;
  openSetId_ = t.id;
}

// Pads the open set with zeros to a multiple of 4 bytes and writes its
// length.
void TemplateExportSink::closeSet() {
  if (setStart_ == 0) return;
  while ((used_ - setStart_) % 4 != 0) message_[used_++] = 0;
  store16(&message_[setStart_ + 2], static_cast<uint32_t>(used_ - setStart_));
  setStart_ = 0;
  openSetId_ = 0;
}

// NetFlow version 9 numbers the messages of a domain and counts the
// records in them; IPFIX numbers them by the data records sent before and
// gives the message length. Version 9's uptime is the exporter's at the
// export time, which the records' flow times are in.
void TemplateExportSink::writeHeader() {
  uint8_t* h = message_.data();
  const uint32_t exportSeconds = options_.exportSeconds;
  if (format_ == ExportFormat::ipfix) {
    store16(h, kIpfixVersion);
    store16(h + 2, static_cast<uint32_t>(used_));
    store32(h + 4, exportSeconds);
    store32(h + 8, domain_->dataRecords);
    store32(h + 12, domain_->id);
    return;
  }
  store16(h, kNetflow9Version);
  store16(h + 2, templateRecords_ + records_);
  store32(h + 4, exporterUptimeMillis(uint64_t{exportSeconds} * 1000, exportSeconds));
  store32(h + 8, exportSeconds);
  store32(h + 12, domain_->messages);
  store32(h + 16, domain_->id);
}
