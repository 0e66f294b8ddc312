/*
 * Sends sampled IPv4 packets as NetFlow version 5 datagrams and keeps the UDP socket, counts and
 * failure reports of the export. NetflowSink::flowSample() filters a sample, fills a datagram on
 * the stack and hands it to NetflowExporter::send(), which counts it or passes the failure to the
 * reports. Failures held back there come out later through tick() or finish(). Before anything is
 * sent the exporter needs a socket and a report object, from a successful open() or from the
 * constructor that takes a socket. The three counters are atomic so that other threads can read
 * them while one thread sends.
 */
#include "output/export/netflow.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/big_endian.h"
#include "output/export/export_template.h"
#include "output/export/packet_size.h"

namespace {

constexpr size_t kNetFlowDatagramSize = 72;
constexpr uint16_t kSamplingModePacketInterval = 0x4000;
constexpr uint32_t kSamplingIntervalMax = 0x3FFF;

// The first four address bytes, already in network order.
void storeAddress(uint8_t* p, const Address& a) { std::memcpy(p, a.bytes, 4); }

// dOctets is 32 bits wide: a larger product is written as its maximum.
uint32_t scaledOctets(uint32_t octets, uint32_t rate) {
  // Multiplied in 64 bits so that the overflow can be seen: 1500 bytes at 1 in 4,000,000 is
  // 6,000,000,000 and is written as 4,294,967,295, not as the much smaller number a 32-bit product
  // would wrap to.
  uint64_t product = uint64_t{octets} * rate;
  return product > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(product);
}

// Unscaled records tell the collector the rate here: mode 01 (packet
// interval) in the top two bits, the interval, capped, in the low 14.
uint32_t samplingInterval(const SampleRecord& r, bool noScaling) {
  if (!noScaling) return 0;
  // A rate of 1000 gives 0x43E8. A rate of 20000 needs more than 14 bits and is cut to 0x3FFF,
  // giving 0x7FFF; uncut, large rates would change the mode bits.
  return kSamplingModePacketInterval | std::min(r.sample.meanSkipCount, kSamplingIntervalMax);
}

// The record's time is the header's: when the sample's datagram was
// captured (or received), to the nanosecond field's microsecond.
void buildHeader(uint8_t* d, const SampleRecord& r, uint32_t uptime, uint32_t sequence, bool noScaling) {
  // Cut at 0 so that a negative time cannot turn into a huge unsigned one.
  const int64_t micros = std::max<int64_t>(r.datagram.timeMicros, 0);
  store16(d + 0, 5);  // version
  store16(d + 2, 1);  // count
  store32(d + 4, uptime);
  store32(d + 8, static_cast<uint32_t>(micros / 1000000));
  // The remainder is below 1,000,000 microseconds, so in nanoseconds it is at most 999,999,000 and
  // fits in 32 bits.
  store32(d + 12, static_cast<uint32_t>(micros % 1000000) * 1000);
  store32(d + 16, sequence);
  store16(d + 22, samplingInterval(r, noScaling));
}

// The offsets count from the start of the datagram, so the record begins at 24, behind the header.
// Bytes 60, 70 and 71 are not written here and rely on the caller's zeroed buffer.
void buildRecord(uint8_t* d, const SampleRecord& r, uint32_t uptime, bool noScaling, bool usePeerAs) {
  uint32_t octets = sampledIPSize(r);
  bool scaled = !noScaling;
  storeAddress(d + 24, r.packet.srcIP);
  storeAddress(d + 28, r.packet.dstIP);
  storeAddress(d + 32, r.router.nextHop);
  store16(d + 36, r.sample.inputPort);
  store16(d + 38, exportedOutputInterface(r));
  store32(d + 40, scaled ? r.sample.meanSkipCount : 1);
  store32(d + 44, scaled ? scaledOctets(octets, r.sample.meanSkipCount) : octets);
  // Both flow times equal the uptime in the header, so a collector that places them relative to
  // the header arrives at the header's own time.
  store32(d + 48, uptime);  // First
  store32(d + 52, uptime);  // Last
  store16(d + 56, r.packet.srcPort);
  store16(d + 58, r.packet.dstPort);
  d[61] = static_cast<uint8_t>(r.packet.tcpFlags);
  d[62] = static_cast<uint8_t>(r.packet.ipProtocol);
  d[63] = static_cast<uint8_t>(r.packet.ipTOS);
  store16(d + 64, usePeerAs ? r.gateway.srcPeerAS : r.gateway.srcAS);
  store16(d + 66, usePeerAs ? r.gateway.dstPeerAS : r.gateway.dstAS);
  d[68] = static_cast<uint8_t>(r.router.srcSubnetMask);
  d[69] = static_cast<uint8_t>(r.router.dstSubnetMask);
}

}  // namespace

// The address is taken in network byte order and stored as it is, while the port is in host order
// and converted here.
NetflowExporter::OpenResult NetflowExporter::open(uint32_t address, uint16_t port) {
  sockaddr_in collector{};
  collector.sin_family = AF_INET;
  collector.sin_port = htons(port);
  collector.sin_addr.s_addr = address;
  return connectTo(reinterpret_cast<sockaddr*>(&collector), sizeof collector);
}

NetflowExporter::OpenResult NetflowExporter::open(const Settings& settings) {
  if (!settings.netflowCollectorIsIPv6) return open(settings.netflowCollectorAddress, settings.netflowCollectorPort);
  sockaddr_in6 collector{};
  collector.sin6_family = AF_INET6;
  collector.sin6_port = htons(settings.netflowCollectorPort);
  std::memcpy(&collector.sin6_addr, settings.netflowCollectorIPv6, 16);
  return connectTo(reinterpret_cast<sockaddr*>(&collector), sizeof collector);
}

namespace {

// "HOST/PORT", as the -f targets are named.
std::string collectorText(const sockaddr* collector) {
  // Long enough for the text of either family.
  char host[INET6_ADDRSTRLEN] = "";
  uint16_t port = 0;
  if (collector->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(collector);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  } else {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(collector);
    inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    port = ntohs(in4->sin_port);
  }
  return std::string(host) + "/" + std::to_string(port);
}

}  // namespace

// Points reports_ at the exporter's own reports, so reportWith() has to come after open() or its
// choice is lost. Connecting a UDP socket sends nothing; it fixes the destination, so that send()
// needs no address.
NetflowExporter::OpenResult NetflowExporter::connectTo(const sockaddr* collector, socklen_t length) {
  collector_ = collectorText(collector);
  ownReports_ = std::make_unique<SendErrorReports>(collector_, "netflow collector " + collector_ + ": ");
  reports_ = ownReports_.get();
  int s = socket(collector->sa_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s < 0) return OpenResult::socketFailed;
  if (connect(s, collector, length) < 0) {
    close(s);
    return OpenResult::connectFailed;
  }
  // Stored only once the connect has succeeded, so a failure on a new exporter leaves isOpen()
  // false. owned_ makes the destructor close this socket, while one passed to the constructor
  // stays with its caller.
  socket_ = s;
  owned_ = true;
  ipv6_ = collector->sa_family == AF_INET6;
  return OpenResult::opened;
}

// What its own report still holds (the run's end calls finish() first).
NetflowExporter::~NetflowExporter() {
  // Uses ownReports_ and not reports_, which after reportWith() points into another exporter that
  // may already be gone.
  if (ownReports_) ownReports_->flush();
  if (owned_ && socket_ >= 0) close(socket_);
}

void NetflowExporter::send(const uint8_t* datagram, size_t length, uint32_t records) {
  // A result other than the full length counts as a failure, be it -1 or a short send.
  const ssize_t sent = ::send(socket_, datagram, length, 0);
  if (sent == static_cast<ssize_t>(length)) {
    messages_.fetch_add(1, std::memory_order_relaxed);
    records_.fetch_add(records, std::memory_order_relaxed);
    return;
  }
  // Read at once, before a later call can overwrite it.
  const int error = errno;
  sendErrors_.fetch_add(1, std::memory_order_relaxed);
  // The result says whether a failure is still held back; tick() relies on it.
  reportsHeld_ = reports_->failed(static_cast<int>(sent), length, error, clock_.monotonicMicros());
}

void NetflowExporter::tick() {
  // With nothing held back, this costs neither a clock reading nor a call into the reports.
  if (reportsHeld_) reportsHeld_ = reports_->tick(clock_.monotonicMicros());
}

void NetflowExporter::finish() {
  // Null when open() was never called, so finish() may be called on an unopened exporter.
  if (reports_) reports_->flush();
  reportsHeld_ = false;
}

NetflowExporter::Counts NetflowExporter::counts() const {
  // Three separate reads: while the sender runs, the numbers may not belong to the same moment.
  return {messages_.load(std::memory_order_relaxed), records_.load(std::memory_order_relaxed),
          sendErrors_.load(std::memory_order_relaxed)};
}

std::string netflowStatsLine(uint32_t version, const std::vector<const NetflowExporter*>& exporters) {
  NetflowExporter::Counts total{};
  const NetflowExporter* open = nullptr;
  for (const NetflowExporter* e : exporters) {
    if (!e->isOpen()) continue;
    // The line carries one name, that of the last open exporter, so the exporters passed in should
    // share a collector.
    open = e;
    const NetflowExporter::Counts c = e->counts();
    total.messages += c.messages;
    total.records += c.records;
    total.sendErrors += c.sendErrors;
  }
  if (!open) return "";
  return "stats netflow collector=" + open->collector() + " version=" + std::to_string(version) +
         " messages=" + std::to_string(total.messages) + " records=" + std::to_string(total.records) +
         " send_errors=" + std::to_string(total.sendErrors) + "\n";
}

uint32_t exporterUptimeMillis(uint64_t millis, uint32_t exportSeconds) {
  constexpr int64_t kDayMillis = 86'400'000;
  // The division drops the time of day, and one more day is taken off so that times shortly before
  // the export day stay positive. With exportSeconds 200,000 the day number is 2 and the base
  // 86,400,000 ms; a time of 200,000,000 ms then gives 113,600,000.
  const int64_t midnightBefore = int64_t{exportSeconds} / 86400 * kDayMillis - kDayMillis;
  const int64_t uptime = static_cast<int64_t>(millis) - midnightBefore;
  return static_cast<uint32_t>(std::clamp<int64_t>(uptime, 1, UINT32_MAX));
}

// Samples with an IPv4 header or an IPv4 summary; later fragments are not
// exported.
void NetflowSink::flowSample(const SampleRecord& r) {
  // Version 5 has room for IPv4 addresses alone, so IPv6 packets end here.
  if (!r.packet.hasIPv4Header && !r.packet.hasIPv4Summary) return;
  // Only the first fragment holds the transport header with the ports.
  if (r.packet.ipFragmentOffset > 0) return;

  const int64_t micros = std::max<int64_t>(r.datagram.timeMicros, 0);
  const uint32_t seconds = static_cast<uint32_t>(micros / 1000000);
  // Computed for the whole second; the part below it travels only in the header's nanosecond
  // field.
  const uint32_t uptime = exporterUptimeMillis(static_cast<uint64_t>(seconds) * 1000, seconds);
  // The zeros matter: the two builders leave the header's engine bytes and the record's padding
  // untouched.
  uint8_t datagram[kNetFlowDatagramSize] = {};
  // The number is taken after the filters, so skipped samples leave no gap, but before the send,
  // so a failed one does, and the collector can see the loss. Version 5 counts records, which here
  // equals counting datagrams.
  buildHeader(datagram, r, uptime, exporter_.nextSequence(), noScaling_);
  buildRecord(datagram, r, uptime, noScaling_, usePeerAs_);
  exporter_.send(datagram, sizeof datagram, 1);
}
