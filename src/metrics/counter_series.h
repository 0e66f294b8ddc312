// The agents' counters as metric series: an output that watches the
// counter samples' fields go by (passing every event on to the run's own
// field-level output, if any) and keeps the last values of the generic interface (0:1),
// Ethernet (0:2) and host CPU, memory and disk blocks (0:2003 to 0:2005)
// per agent and interface, or per agent and data source for the host
// blocks. Interfaces are named from the agents' port name blocks (0:1005).
// The table is bounded; a series not updated for the timeout is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "decode/field_sink.h"
#include "metrics/exposition.h"
#include "output/enrich/interface_names.h"

enum class SeriesKind : uint8_t { interface, host };

// One metric taken from a counter block field.
struct CounterMetric {
  uint32_t block;  // the counter block's tag, enterprise << 12 | format
  FieldKey key;    // the field's key as the decoders give it
  const char* name;
  const char* help;
  MetricType type;
  // A label of its own within the family (the CPU mode), or null.
  const char* labelName = nullptr;
  const char* labelValue = nullptr;
  // 1: the value as sent; 2 or 3: bit 0 or bit 1 of it (0 or 1).
  uint8_t bit = 1;
  // The value sent divided by this is the metric's (milliseconds to
  // seconds, bits to bytes); 1 keeps it a whole number.
  uint16_t divisor = 1;
  // The value is a fraction (a load average), kept as a double.
  bool fractional = false;
};

// The metrics of each kind of series, in the order they are written; a
// family's entries are adjacent.
std::span<const CounterMetric> counterMetrics(SeriesKind kind);

constexpr size_t kMaxSeriesValues = 32;

struct CounterSeries {
  SeriesKind kind;
  Address agent;
  // An interface: its ifIndex in `first`. Host blocks: the data source's
  // class and index.
  uint32_t first;
  uint32_t second;
  int64_t lastSeenMicros;
  uint32_t present;  // bit i: values[i] holds metric i of the kind
  uint8_t nameLength;
  char name[InterfaceNames::kNameBytes];  // the interface's, possibly empty
  uint64_t values[kMaxSeriesValues];  // fractional ones as the bits of a double
};

class CounterSeriesTable {
 public:
  // At most `maxSeries` series; a series not seen for `timeoutMicros` is
  // dropped by expire().
  CounterSeriesTable(size_t maxSeries, int64_t timeoutMicros);

  // The values of a counter sample's blocks, per kind of series.
  struct Values {
    std::array<uint32_t, 2> present;  // bit i: metric i of the kind
    std::array<std::array<uint64_t, kMaxSeriesValues>, 2> values;
  };
  // A counter sample decoded whole (its agent, data source, generic
  // interface block, port name and time in the record) and its values.
  void add(const SampleRecord& sample, const Values& values);

  // Drops the series last seen more than the timeout before `nowMicros`.
  void expire(int64_t nowMicros);

  const std::vector<CounterSeries>& series() const { return series_; }
  // Series refused because the table was full.
  uint64_t untracked() const { return untracked_; }

 private:
  using Key = std::array<uint32_t, 7>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint32_t w : k) h = (h ^ w) * 1099511628211ull;
      return static_cast<size_t>(h);
    }
  };
  static Key keyOf(SeriesKind kind, const Address& agent, uint32_t first, uint32_t second);
  CounterSeries* find(SeriesKind kind, const Address& agent, uint32_t first, uint32_t second, bool create);
  void update(SeriesKind kind, const SampleRecord& r, const Values& v, uint32_t first, uint32_t second,
              std::string_view name);

  size_t maxSeries_;
  int64_t timeoutMicros_;
  std::unordered_map<Key, uint32_t, KeyHash> index_;
  std::vector<CounterSeries> series_;
  InterfaceNames names_;
  uint64_t untracked_ = 0;
};

// The counter samples' output that fills the table; each field event also
// goes to `next` (the run's own field-level output), when there is one.
class CounterSeriesFields final : public CounterSampleFields {
 public:
  CounterSeriesFields(CounterSeriesTable& table, FieldSink* next) : table_(table), next_(next) {}

  void beginCounterSample(const SampleRecord& record) override;
  void endCounterSample(const SampleRecord& record) override;

  void beginDatagram(const SampleRecord::DatagramHeader& datagram) override;
  void endDatagram(bool aborted) override;
  void beginSample(uint32_t tag) override;
  void endSample() override;
  void beginRecord(FieldKey tagKey, uint32_t tag, FieldKey name) override;
  void endRecord() override;
  void beginUntaggedRecord(uint32_t tag, FieldKey name) override;
  void kind(FieldKey key, std::string_view name) override;
  void u32(FieldKey key, uint32_t value) override;
  void i32(FieldKey key, int32_t value) override;
  void u64(FieldKey key, uint64_t value) override;
  void real(FieldKey key, double value, int decimals) override;
  void str(FieldKey key, const char* value) override;
  void strBytes(FieldKey key, const char* value, size_t length) override;
  void address(FieldKey key, const Address& value) override;
  void mac(FieldKey key, const uint8_t* mac) override;
  void bytes(FieldKey key, const uint8_t* data, uint32_t length) override;
  void sourceId(uint32_t sourceClass, uint32_t sourceIndex) override;
  void text(FieldKey key, std::string_view value) override;
  void hexNumber(FieldKey key, uint32_t value) override;
  void note(std::string_view line) override;
  void beginList(FieldKey key) override;
  void beginSegment(bool isSet) override;
  void item(ListItem kind, uint32_t value) override;
  void endSegment() override;
  void endList() override;

 private:
  void keep(FieldKey key, uint64_t value, bool fractional);
  void enterBlock(uint32_t tag);

  CounterSeriesTable& table_;
  FieldSink* next_;
  // The metrics of the current block: [blockFirst_, blockEnd_) of its
  // kind's table.
  SeriesKind blockKind_ = SeriesKind::interface;
  size_t blockFirst_ = 0;
  size_t blockEnd_ = 0;
  CounterSeriesTable::Values values_{};
};
