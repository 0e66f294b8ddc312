/*
 * Collects selected counter fields from decoded samples into a bounded table of series, one per
 * interface or host source. Two constant tables say which field of which block feeds which metric.
 * CounterSeriesFields sits in the stream of decoded fields: it notes the block that a record
 * opens, keeps the fields that match a row, and passes its field callbacks on to next_ when there
 * is one. At the end of a counter sample it gives the collected values to CounterSeriesTable,
 * which finds or creates the series and merges them in. A row's position links all of this, being
 * both the index in the values and the bit in the present mask.
 */
#include "metrics/counter_series.h"

#include <bit>
#include <cstring>

namespace {

// An sFlow data format has the enterprise in the upper 20 bits and the format in the lower 12.
// Enterprise 0 leaves the format number as it is, so the host CPU block is 2003, while enterprise
// 1 with format 5 would be 4101.
constexpr uint32_t blockTag(uint32_t enterprise, uint32_t format) { return enterprise << 12 | format; }
constexpr uint32_t kGenericInterfaceBlock = blockTag(0, 1);
constexpr uint32_t kEthernetBlock = blockTag(0, 2);
constexpr uint32_t kHostCpuBlock = blockTag(0, 2003);
constexpr uint32_t kHostMemoryBlock = blockTag(0, 2004);
constexpr uint32_t kHostDiskBlock = blockTag(0, 2005);

using enum MetricType;

// Rows of one block must stay together, since enterBlock() remembers a block as a single range of
// rows. The number after the two label columns selects what is kept of the field: 1 the whole
// value, 2 its bit 0, 3 its bit 1, which is how ifStatus feeds two metrics. keep() does not apply
// the last number, such as the 8 of ifSpeed, so the stored value is still in the unit sent.
constexpr CounterMetric kInterfaceMetrics[] = {
    {kGenericInterfaceBlock, "networkType", "sflowdump_if_type", "The interface's ifType (IANAifType).", gauge},
    {kGenericInterfaceBlock, "ifSpeed", "sflowdump_if_speed_bytes_per_second",
     "The interface's speed (ifSpeed, sent in bits per second).", gauge, nullptr, nullptr, 1, 8},
    {kGenericInterfaceBlock, "ifDirection", "sflowdump_if_direction",
     "The interface's duplex: 0 unknown, 1 full, 2 half, 3 in, 4 out.", gauge},
    {kGenericInterfaceBlock, "ifStatus", "sflowdump_if_admin_up", "1 when the interface is administratively up.",
     gauge, nullptr, nullptr, 2},
    {kGenericInterfaceBlock, "ifStatus", "sflowdump_if_oper_up", "1 when the interface is operationally up.", gauge,
     nullptr, nullptr, 3},
    {kGenericInterfaceBlock, "ifInOctets", "sflowdump_if_in_octets_total", "Octets received (ifInOctets).", counter},
    {kGenericInterfaceBlock, "ifInUcastPkts", "sflowdump_if_in_ucast_packets_total",
     "Unicast packets received (ifInUcastPkts).", counter},
    {kGenericInterfaceBlock, "ifInMulticastPkts", "sflowdump_if_in_multicast_packets_total",
     "Multicast packets received (ifInMulticastPkts).", counter},
    {kGenericInterfaceBlock, "ifInBroadcastPkts", "sflowdump_if_in_broadcast_packets_total",
     "Broadcast packets received (ifInBroadcastPkts).", counter},
    {kGenericInterfaceBlock, "ifInDiscards", "sflowdump_if_in_discards_total",
     "Received packets discarded (ifInDiscards).", counter},
    {kGenericInterfaceBlock, "ifInErrors", "sflowdump_if_in_errors_total", "Received packets in error (ifInErrors).",
     counter},
    {kGenericInterfaceBlock, "ifInUnknownProtos", "sflowdump_if_in_unknown_protos_total",
     "Received packets of an unknown protocol (ifInUnknownProtos).", counter},
    {kGenericInterfaceBlock, "ifOutOctets", "sflowdump_if_out_octets_total", "Octets sent (ifOutOctets).", counter},
    {kGenericInterfaceBlock, "ifOutUcastPkts", "sflowdump_if_out_ucast_packets_total",
     "Unicast packets sent (ifOutUcastPkts).", counter},
    {kGenericInterfaceBlock, "ifOutMulticastPkts", "sflowdump_if_out_multicast_packets_total",
     "Multicast packets sent (ifOutMulticastPkts).", counter},
    {kGenericInterfaceBlock, "ifOutBroadcastPkts", "sflowdump_if_out_broadcast_packets_total",
     "Broadcast packets sent (ifOutBroadcastPkts).", counter},
    {kGenericInterfaceBlock, "ifOutDiscards", "sflowdump_if_out_discards_total",
     "Packets to send discarded (ifOutDiscards).", counter},
    {kGenericInterfaceBlock, "ifOutErrors", "sflowdump_if_out_errors_total", "Packets not sent for errors (ifOutErrors).",
     counter},
    {kGenericInterfaceBlock, "ifPromiscuousMode", "sflowdump_if_promiscuous_mode",
     "1 when the interface is in promiscuous mode.", gauge},
    {kEthernetBlock, "dot3StatsAlignmentErrors", "sflowdump_if_dot3_alignment_errors_total",
     "Frames with an alignment error (dot3StatsAlignmentErrors).", counter},
    {kEthernetBlock, "dot3StatsFCSErrors", "sflowdump_if_dot3_fcs_errors_total",
     "Frames with a frame check error (dot3StatsFCSErrors).", counter},
    {kEthernetBlock, "dot3StatsSingleCollisionFrames", "sflowdump_if_dot3_single_collision_frames_total",
     "Frames sent after one collision (dot3StatsSingleCollisionFrames).", counter},
    {kEthernetBlock, "dot3StatsMultipleCollisionFrames", "sflowdump_if_dot3_multiple_collision_frames_total",
     "Frames sent after several collisions (dot3StatsMultipleCollisionFrames).", counter},
    {kEthernetBlock, "dot3StatsSQETestErrors", "sflowdump_if_dot3_sqe_test_errors_total",
     "SQE test errors (dot3StatsSQETestErrors).", counter},
    {kEthernetBlock, "dot3StatsDeferredTransmissions", "sflowdump_if_dot3_deferred_transmissions_total",
     "Frames deferred for a busy medium (dot3StatsDeferredTransmissions).", counter},
    {kEthernetBlock, "dot3StatsLateCollisions", "sflowdump_if_dot3_late_collisions_total",
     "Late collisions (dot3StatsLateCollisions).", counter},
    {kEthernetBlock, "dot3StatsExcessiveCollisions", "sflowdump_if_dot3_excessive_collisions_total",
     "Frames not sent for excessive collisions (dot3StatsExcessiveCollisions).", counter},
    {kEthernetBlock, "dot3StatsInternalMacTransmitErrors", "sflowdump_if_dot3_internal_mac_transmit_errors_total",
     "Frames not sent for an internal MAC error (dot3StatsInternalMacTransmitErrors).", counter},
    {kEthernetBlock, "dot3StatsCarrierSenseErrors", "sflowdump_if_dot3_carrier_sense_errors_total",
     "Carrier sense lost while sending (dot3StatsCarrierSenseErrors).", counter},
    {kEthernetBlock, "dot3StatsFrameTooLongs", "sflowdump_if_dot3_frame_too_longs_total",
     "Frames received too long (dot3StatsFrameTooLongs).", counter},
    {kEthernetBlock, "dot3StatsInternalMacReceiveErrors", "sflowdump_if_dot3_internal_mac_receive_errors_total",
     "Frames not received for an internal MAC error (dot3StatsInternalMacReceiveErrors).", counter},
    {kEthernetBlock, "dot3StatsSymbolErrors", "sflowdump_if_dot3_symbol_errors_total",
     "Symbol errors (dot3StatsSymbolErrors).", counter},
};

// Seven rows share this help and one metric name, and differ in the value of their mode label.
constexpr const char* kCpuSecondsHelp = "CPU time spent in each mode, all CPUs together.";
// The trailing true on the load averages marks fields that arrive through real(). Their values are
// stored as the bits of a double, unlike the integers in the other rows.
constexpr CounterMetric kHostMetrics[] = {
    {kHostCpuBlock, "cpu_load_one", "sflowdump_host_load1", "The host's load average over 1 minute.", gauge, nullptr,
     nullptr, 1, 1, true},
    {kHostCpuBlock, "cpu_load_five", "sflowdump_host_load5", "The host's load average over 5 minutes.", gauge, nullptr,
     nullptr, 1, 1, true},
    {kHostCpuBlock, "cpu_load_fifteen", "sflowdump_host_load15", "The host's load average over 15 minutes.", gauge,
     nullptr, nullptr, 1, 1, true},
    {kHostCpuBlock, "cpu_num", "sflowdump_host_cpus", "The host's number of CPUs.", gauge},
    {kHostCpuBlock, "cpu_user", "sflowdump_host_cpu_seconds_total", kCpuSecondsHelp, counter, "mode", "user", 1, 1000},
    {kHostCpuBlock, "cpu_nice", "sflowdump_host_cpu_seconds_total", kCpuSecondsHelp, counter, "mode", "nice", 1, 1000},
    {kHostCpuBlock, "cpu_system", "sflowdump_host_cpu_seconds_total", kCpuSecondsHelp, counter, "mode", "system", 1,
     1000},
    {kHostCpuBlock, "cpu_idle", "sflowdump_host_cpu_seconds_total", kCpuSecondsHelp, counter, "mode", "idle", 1, 1000},
    {kHostCpuBlock, "cpu_wio", "sflowdump_host_cpu_seconds_total", kCpuSecondsHelp, counter, "mode", "iowait", 1,
     1000},
    {kHostCpuBlock, "cpuintr", "sflowdump_host_cpu_seconds_total", kCpuSecondsHelp, counter, "mode", "irq", 1, 1000},
    {kHostCpuBlock, "cpu_sintr", "sflowdump_host_cpu_seconds_total", kCpuSecondsHelp, counter, "mode", "softirq", 1,
     1000},
    {kHostMemoryBlock, "mem_total", "sflowdump_host_memory_total_bytes", "The host's memory.", gauge},
    {kHostMemoryBlock, "mem_free", "sflowdump_host_memory_free_bytes", "The host's free memory.", gauge},
    {kHostMemoryBlock, "mem_shared", "sflowdump_host_memory_shared_bytes", "The host's shared memory.", gauge},
    {kHostMemoryBlock, "mem_buffers", "sflowdump_host_memory_buffers_bytes", "The host's memory in buffers.", gauge},
    {kHostMemoryBlock, "mem_cached", "sflowdump_host_memory_cached_bytes", "The host's memory in the page cache.",
     gauge},
    {kHostMemoryBlock, "swap_total", "sflowdump_host_swap_total_bytes", "The host's swap space.", gauge},
    {kHostMemoryBlock, "swap_free", "sflowdump_host_swap_free_bytes", "The host's free swap space.", gauge},
    {kHostDiskBlock, "disk_total", "sflowdump_host_disk_total_bytes", "The host's disk space.", gauge},
    {kHostDiskBlock, "disk_free", "sflowdump_host_disk_free_bytes", "The host's free disk space.", gauge},
    {kHostDiskBlock, "disk_reads", "sflowdump_host_disk_reads_total", "Reads from the host's disks.", counter},
    {kHostDiskBlock, "disk_bytes_read", "sflowdump_host_disk_read_bytes_total", "Bytes read from the host's disks.",
     counter},
    {kHostDiskBlock, "disk_writes", "sflowdump_host_disk_writes_total", "Writes to the host's disks.", counter},
    {kHostDiskBlock, "disk_bytes_written", "sflowdump_host_disk_written_bytes_total",
     "Bytes written to the host's disks.", counter},
};

// A row beyond the limit would have no place in the values array. The present mask sets a bound as
// well: keep() marks row i with a 32-bit one shifted by i, so row 31 is the last it can mark. The
// interface table has 32 rows and fills that mask exactly; the host table has 24.
static_assert(std::size(kInterfaceMetrics) <= kMaxSeriesValues && std::size(kHostMetrics) <= kMaxSeriesValues);

}  // namespace

// The span refers to a constant table of static lifetime, so callers may hold on to it. Any kind
// other than interface gets the host table.
std::span<const CounterMetric> counterMetrics(SeriesKind kind) {
  if (kind == SeriesKind::interface) return kInterfaceMetrics;
  return kHostMetrics;
}

// ---- the table

CounterSeriesTable::CounterSeriesTable(size_t maxSeries, int64_t timeoutMicros)
    : maxSeries_(maxSeries), timeoutMicros_(timeoutMicros) {}

// Seven words tell series apart: kind and address type share the first, the 16 address bytes fill
// the next four, and the caller's two numbers come last. expire() rebuilds the key from a stored
// series, so every part of it must also be a field of the series that find() sets.
CounterSeriesTable::Key CounterSeriesTable::keyOf(SeriesKind kind, const Address& agent, uint32_t first,
                                                  uint32_t second) {
  Key k{static_cast<uint32_t>(kind) << 8 | agent.type, 0, 0, 0, 0, first, second};
  std::memcpy(&k[1], agent.bytes, 16);
  return k;
}

// The pointer returned is for immediate use: expire() moves series to other positions, and a later
// find() may add one.
CounterSeries* CounterSeriesTable::find(SeriesKind kind, const Address& agent, uint32_t first, uint32_t second,
                                        bool create) {
  const Key key = keyOf(kind, agent, first, second);
  auto it = index_.find(key);
  // The index holds positions, not pointers, so it does not depend on where the series lie in
  // memory.
  if (it != index_.end()) return &series_[it->second];
  if (!create) return nullptr;
  // The limit stops only new series; known ones were returned above. The counter goes up at each
  // refused attempt, so one source turned away ten times adds ten.
  if (series_.size() >= maxSeries_) {
    ++untracked_;
    return nullptr;
  }
  // The new series will land at the present size, so the position has to be taken before
  // emplace_back() raises it.
  index_.emplace(key, static_cast<uint32_t>(series_.size()));
  CounterSeries& s = series_.emplace_back();
  s.kind = kind;
  s.agent = agent;
  s.first = first;
  s.second = second;
  return &s;
}

void CounterSeriesTable::update(SeriesKind kind, const SampleRecord& r, const Values& v, uint32_t first,
                                uint32_t second, std::string_view name) {
  const size_t k = static_cast<size_t>(kind);
  // Only a sample with values may create a series. One that brings just a port name can rename an
  // existing series, but does not take up a place in the table with an empty one.
  CounterSeries* s = find(kind, r.datagram.agent, first, second, v.present[k] != 0);
  if (!s) return;
  if (v.present[k] != 0) {
    // Values missing from this sample keep what an earlier one left. With a mask of binary 101,
    // rows 0 and 2 are overwritten and row 1 stays, and the series' own mask gathers every row
    // seen so far.
    for (size_t i = 0; i < kMaxSeriesValues; ++i)
      if (v.present[k] >> i & 1) s->values[i] = v.values[k][i];
    s->present |= v.present[k];
    // Set only when values came, so port names alone do not keep a series from expiring.
    s->lastSeenMicros = r.datagram.timeMicros;
  }
  // A name that the bounded name table no longer holds stays as it was.
  if (name.empty()) return;
  s->nameLength = static_cast<uint8_t>(name.size());
  std::memcpy(s->name, name.data(), name.size());
}

void CounterSeriesTable::add(const SampleRecord& r, const Values& v) {
  // Comes first so that the name lookup below already finds a port name carried by this same
  // sample.
  names_.learnPortName(r);
  // The interface is the generic block's or, without one, the one the
  // sample's data source names.
  const bool hasInterface = v.present[0] != 0 || r.portName.length != 0;
  // Without a generic block the data source can stand in only if its class is 0, where the index
  // is an ifIndex: class 0 with index 7 means interface 7. With neither, the interface values are
  // left out.
  if (hasInterface && (r.interfaceCounters.present || r.sample.sourceIdClass == 0)) {
    const uint32_t ifIndex = r.interfaceCounters.present ? r.interfaceCounters.ifIndex : r.sample.sourceIdIndex;
    update(SeriesKind::interface, r, v, ifIndex, 0, names_.find(r.datagram.agent, r.datagram.agentSubId, ifIndex));
  }
  // Keyed by the data source's class and index, so several hosts reported by one agent stay
  // separate. The mask numbers 0 and 1 in this method must match the numeric values of SeriesKind,
  // by which keep() fills them.
  if (v.present[1] != 0) update(SeriesKind::host, r, v, r.sample.sourceIdClass, r.sample.sourceIdIndex, {});
}

// Removes a stale series by moving the last one into its place, so a removal shifts nothing else,
// but the order of the series changes. With A, B and C at 0, 1 and 2 and A stale, C moves to 0,
// its index entry changes from 2 to 0, and B stays at 1.
void CounterSeriesTable::expire(int64_t nowMicros) {
  for (size_t i = 0; i < series_.size();) {
    CounterSeries& s = series_[i];
    // A series exactly as old as the timeout is still kept.
    if (nowMicros - s.lastSeenMicros <= timeoutMicros_) {
      ++i;
      continue;
    }
    // The key is computed from the series itself, so this must happen before the last series
    // overwrites it.
    index_.erase(keyOf(s.kind, s.agent, s.first, s.second));
    // When the stale series is itself the last, the move is skipped; otherwise the assignment to
    // the index would bring back the key just erased.
    if (i + 1 != series_.size()) {
      s = series_.back();
      index_[keyOf(s.kind, s.agent, s.first, s.second)] = static_cast<uint32_t>(i);
    }
    // The position is not advanced after a removal, because the series moved here has yet to be
    // checked.
    series_.pop_back();
  }
}

// ---- the field-level output

void CounterSeriesFields::keep(FieldKey key, uint64_t value, bool fractional) {
  const size_t k = static_cast<size_t>(blockKind_);
  for (size_t i = blockFirst_; i < blockEnd_; ++i) {
    const CounterMetric& m = counterMetrics(blockKind_)[i];
    // The hash settles most mismatches cheaply, and the comparison of the text rules out two keys
    // that share a hash. The fractional flag must agree as well, or an integer could later be read
    // as the bits of a double.
    if (m.key.hash() != key.hash() || m.key.view() != key.view() || m.fractional != fractional) continue;
    // For an ifStatus of 1, the row with bit 2 shifts by 0 and gets 1 (administratively up), and
    // the row with bit 3 shifts by 1 and gets 0 (operationally down). A value of 3 sets both.
    values_.values[k][i] = m.bit == 1 ? value : (value >> (m.bit - 2)) & 1;
    values_.present[k] |= uint32_t{1} << i;
  }
}

// The metrics of the block that begins: a range of one kind's table, empty
// for a block that has none.
void CounterSeriesFields::enterBlock(uint32_t tag) {
  // No row has tag 0, so calling this with 0 leaves the range empty and switches collecting off.
  blockFirst_ = blockEnd_ = 0;
  for (SeriesKind kind : {SeriesKind::interface, SeriesKind::host}) {
    std::span<const CounterMetric> metrics = counterMetrics(kind);
    for (size_t i = 0; i < metrics.size(); ++i) {
      if (metrics[i].block != tag) continue;
      // An end of 0 means no row has matched yet, which is unambiguous because a match sets it to
      // at least 1. The Ethernet block, for instance, gets first 19 and end 32.
      if (blockEnd_ == 0) blockFirst_ = i;
      blockKind_ = kind;
      blockEnd_ = i + 1;
    }
    // The first table with a match wins, as a range can describe rows of one kind only.
    if (blockEnd_ != 0) return;
  }
}

// Clearing the masks is enough: values left from the previous sample are not read while their bits
// are 0.
void CounterSeriesFields::beginCounterSample(const SampleRecord&) {
  enterBlock(0);
  values_.present = {};
}

// Handed over once for the whole sample, because several blocks feed the same series: the generic
// and Ethernet blocks an interface, the CPU, memory and disk blocks a host.
void CounterSeriesFields::endCounterSample(const SampleRecord& r) { table_.add(r, values_); }

// next_ may be null, in which case the fields are collected and go no further.
void CounterSeriesFields::beginDatagram(const SampleRecord::DatagramHeader& datagram) {
  if (next_) next_->beginDatagram(datagram);
}

void CounterSeriesFields::endDatagram(bool aborted) {
  if (next_) next_->endDatagram(aborted);
}

void CounterSeriesFields::beginSample(uint32_t tag) {
  if (next_) next_->beginSample(tag);
}

void CounterSeriesFields::endSample() {
  if (next_) next_->endSample();
}

void CounterSeriesFields::beginRecord(FieldKey tagKey, uint32_t tag, FieldKey name) {
  enterBlock(tag);
  if (next_) next_->beginRecord(tagKey, tag, name);
}

// Closes the range, so a field that follows the record cannot be taken for one of its counters.
void CounterSeriesFields::endRecord() {
  enterBlock(0);
  if (next_) next_->endRecord();
}

// Collects just as a tagged record does; only the call passed on differs.
void CounterSeriesFields::beginUntaggedRecord(uint32_t tag, FieldKey name) {
  enterBlock(tag);
  if (next_) next_->beginUntaggedRecord(tag, name);
}

void CounterSeriesFields::kind(FieldKey key, std::string_view name) {
  if (next_) next_->kind(key, name);
}

void CounterSeriesFields::u32(FieldKey key, uint32_t value) {
  keep(key, value, false);
  if (next_) next_->u32(key, value);
}

// Signed values are passed on but not kept.
void CounterSeriesFields::i32(FieldKey key, int32_t value) {
  if (next_) next_->i32(key, value);
}

// Shares the 64-bit store with u32(), so the tables need not say how wide a field is on the wire.
void CounterSeriesFields::u64(FieldKey key, uint64_t value) {
  keep(key, value, false);
  if (next_) next_->u64(key, value);
}

// The bits are kept, not a rounded number, so a load of 0.25 survives exactly; whoever reads a
// fractional row must turn them back into a double. The decimals matter only to next_.
void CounterSeriesFields::real(FieldKey key, double value, int decimals) {
  keep(key, std::bit_cast<uint64_t>(value), true);
  if (next_) next_->real(key, value, decimals);
}

// Text feeds no metric. Port names reach the table through the sample record in add(), not through
// this call.
void CounterSeriesFields::str(FieldKey key, const char* value) {
  if (next_) next_->str(key, value);
}

void CounterSeriesFields::strBytes(FieldKey key, const char* value, size_t length) {
  if (next_) next_->strBytes(key, value, length);
}

void CounterSeriesFields::address(FieldKey key, const Address& value) {
  if (next_) next_->address(key, value);
}

void CounterSeriesFields::mac(FieldKey key, const uint8_t* mac) {
  if (next_) next_->mac(key, mac);
}

void CounterSeriesFields::bytes(FieldKey key, const uint8_t* data, uint32_t length) {
  if (next_) next_->bytes(key, data, length);
}

// Only forwarded, because add() takes the data source from the sample record.
void CounterSeriesFields::sourceId(uint32_t sourceClass, uint32_t sourceIndex) {
  if (next_) next_->sourceId(sourceClass, sourceIndex);
}

void CounterSeriesFields::text(FieldKey key, std::string_view value) {
  if (next_) next_->text(key, value);
}

void CounterSeriesFields::hexNumber(FieldKey key, uint32_t value) {
  if (next_) next_->hexNumber(key, value);
}

void CounterSeriesFields::note(std::string_view line) {
  if (next_) next_->note(line);
}

void CounterSeriesFields::beginList(FieldKey key) {
  if (next_) next_->beginList(key);
}

void CounterSeriesFields::beginSegment(bool isSet) {
  if (next_) next_->beginSegment(isSet);
}

// List items bypass keep(), so a number inside a list cannot be mistaken for a counter of the
// current block.
void CounterSeriesFields::item(ListItem kind, uint32_t value) {
  if (next_) next_->item(kind, value);
}

void CounterSeriesFields::endSegment() {
  if (next_) next_->endSegment();
}

void CounterSeriesFields::endList() {
  if (next_) next_->endList();
}
