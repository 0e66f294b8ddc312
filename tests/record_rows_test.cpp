// The rows of the flow record and counter block tables: each row's tag
// reaches that row's decoder from the version 5 walk, each row has a name
// of its own, and the walk hands the name over with the record.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "counters/counter_block_types.h"
#include "datagram/driver.h"
#include "decode/decoder.h"
#include "flow/flow_record_types.h"
#include "kit/sflow.h"
#include "kit/xdr.h"

namespace {

// The records begun and the notes written while decoding.
class RecordEvents : public FieldSink {
 public:
  // The name is kept as a string of its own, so the tests can compare it after the decoder and the
  // datagram are gone.
  struct Record {
    uint32_t tag;
    std::string name;
  };
  std::vector<Record> records;
  std::string notes;

  // Tagged and untagged begins go into one list in the order they arrive, so a test reads version
  // 5 and version 2/4 results the same way. The field key is ignored.
  void beginRecord(FieldKey, uint32_t tag, FieldKey name) override { records.push_back({tag, std::string(name)}); }
  void beginUntaggedRecord(uint32_t tag, FieldKey name) override { records.push_back({tag, std::string(name)}); }
  // Notes are joined with nothing added between them, which is why the tests search for a part of
  // the text and never compare the whole.
  void note(std::string_view line) override { notes += line; }

  // Everything below is dropped: the tests look only at which records began and what was noted,
  // not at decoded values.
  void beginDatagram(const SampleRecord::DatagramHeader&) override {}
  void endDatagram(bool) override {}
  void beginSample(uint32_t) override {}
  void endSample() override {}
  void endRecord() override {}
  void kind(FieldKey, std::string_view) override {}
  void u32(FieldKey, uint32_t) override {}
  void i32(FieldKey, int32_t) override {}
  void u64(FieldKey, uint64_t) override {}
  void real(FieldKey, double, int) override {}
  void str(FieldKey, const char*) override {}
  void address(FieldKey, const Address&) override {}
  void mac(FieldKey, const uint8_t*) override {}
  void bytes(FieldKey, const uint8_t*, uint32_t) override {}
  void sourceId(uint32_t, uint32_t) override {}
  void text(FieldKey, std::string_view) override {}
  void beginList(FieldKey) override {}
  void beginSegment(bool) override {}
  void item(ListItem, uint32_t) override {}
  void endSegment() override {}
  void endList() override {}
};

// A record body of zeros, long enough for every fixed part; decoders that
// find it inconsistent end the datagram, after the record has begun.
Xdr zeroBody() {
  // 64 words of 4 bytes give a body of 256 zero bytes.
  Xdr body;
  for (int i = 0; i < 64; ++i) body.u32(0);
  return body;
}

// Wraps one encoded sample in a datagram, decodes it and returns what the sink saw. The version
// goes only into the header, so the caller must pass a sample built in the matching layout: with
// 4, one from the V2V4 builders. The events are declared before the decoder that points to them,
// so they outlive it.
RecordEvents decodeSample(const Xdr& sample, uint32_t version = 5) {
  RecordEvents events;
  Decoder decoder(VlanFilter{}, &events, nullptr);
  DatagramHeader header;
  header.version = version;
  const Xdr d = datagram(header, {sample});
  decodeDatagram(decoder, Datagram{d.data().data(), static_cast<uint32_t>(d.size()), Address{}, 0, 0});
  return events;
}

// The upper 20 bits, a colon, then the lower 12: 1017 gives "0:1017" and 4097 (1 << 12 | 1) gives
// "1:1".
std::string tagText(uint32_t tag) { return std::to_string(tag >> 12) + ":" + std::to_string(tag & 0xFFF); }

TEST(RecordRows, EveryFlowRecordRowDispatchesUnderItsName) {
  std::set<std::string> names;
  for (const FlowRecordType& row : kFlowRecordTypes) {
    SCOPED_TRACE(tagText(row.tag));
    // Compares addresses, not contents: if two rows shared a tag, the lookup could return only one
    // of them and the other would fail here.
    EXPECT_EQ(findFlowRecordType(row.tag), &row) << "the tag finds another row, or none";
    EXPECT_NE(row.name.size(), 0u);
    EXPECT_TRUE(names.insert(std::string(row.name)).second) << "name twice: " << row.name.view();
    // Each row is tried in a flow sample and in a discard sample, as both must reach the same
    // decoders under the same names.
    for (bool discarded : {false, true}) {
      const Xdr record = tagged(row.tag, zeroBody());
      RecordEvents events =
          decodeSample(discarded ? discardSample(DiscardSampleFields{}, {record}) : flowSample(FlowSampleFields{}, {record}));
      // Stops the test here if nothing began, since the next lines index the first record.
      ASSERT_FALSE(events.records.empty());
      EXPECT_EQ(events.records[0].tag, row.tag);
      EXPECT_EQ(events.records[0].name, row.name.view());
      // Catches a row that is in the table but that the walk still treats as unknown.
      EXPECT_EQ(events.notes.find("skipping unknown"), std::string::npos) << events.notes;
    }
  }
}

TEST(RecordRows, EveryCounterBlockRowDispatchesUnderItsName) {
  std::set<std::string> names;
  for (const CounterBlockType& row : kCounterBlockTypes) {
    SCOPED_TRACE(tagText(row.tag));
    EXPECT_EQ(findCounterBlockType(row.tag), &row) << "the tag finds another row, or none";
    EXPECT_NE(row.name.size(), 0u);
    EXPECT_TRUE(names.insert(std::string(row.name)).second) << "name twice: " << row.name.view();
    // The two null checks must differ: both pointers null, or both set, makes the sides equal and
    // fails.
    EXPECT_NE(row.decode == nullptr, row.decodeSized == nullptr) << "exactly one decoder";
    RecordEvents events = decodeSample(counterSample(1, 0, 1, {tagged(row.tag, zeroBody())}));
    ASSERT_FALSE(events.records.empty());
    EXPECT_EQ(events.records[0].tag, row.tag);
    EXPECT_EQ(events.records[0].name, row.name.view());
    EXPECT_EQ(events.notes.find("skipping unknown"), std::string::npos) << events.notes;
  }
}

// Version 2/4 structures carry no tag of their own: they take the row of
// their version 5 equivalent.
TEST(RecordRows, Version2And4StructuresAreNamedByTheirVersion5Rows) {
  const struct {
    uint32_t blockVersion;
    std::vector<std::string> names;
  } counterCases[] = {
      {1, {"generic_interface"}}, {2, {"generic_interface", "ethernet_interface"}},
      {3, {"generic_interface", "tokenring"}}, {4, {"generic_interface"}},
      {5, {"generic_interface", "vg"}}, {6, {"generic_interface"}}, {7, {"vlan"}},
  };
  for (const auto& c : counterCases) {
    SCOPED_TRACE("counter block version " + std::to_string(c.blockVersion));
    RecordEvents events = decodeSample(counterSampleV2V4(1, 1, 30, c.blockVersion, zeroBody()), 4);
    std::vector<std::string> names;
    for (const auto& r : events.records) names.push_back(r.name);
    // Compares the whole list, so a missing, extra or reordered record fails, where the version 5
    // tests check just the first.
    EXPECT_EQ(names, c.names);
  }
  const Xdr header = Xdr().u32(1).u32(14).u32(0);  // Ethernet, 14 bytes, none of them sampled
  const Xdr vlans = Xdr().u32(0).u32(0).u32(0).u32(0);
  RecordEvents events = decodeSample(flowSampleV2V4(FlowSampleFields{}, 1, header, {{1, vlans}}), 4);
  std::vector<std::string> names;
  for (const auto& r : events.records) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sampled_header", "extended_switch"}));
}

TEST(RecordRows, TagsWithoutARowAreSkippedAsUnknownRecords) {
  // Each body is a single word, hence len=4 in the expected notes.
  const struct {
    const char* name;
    Xdr sample;
    const char* note;
  } cases[] = {
      {"flow record 0:1017", flowSample(FlowSampleFields{}, {tagged(1017, Xdr().u32(7))}),
       "skipping unknown flow_sample_element: 0:1017 len=4"},
      {"flow record 1:1 (another enterprise)", flowSample(FlowSampleFields{}, {tagged(1 << 12 | 1, Xdr().u32(7))}),
       "skipping unknown flow_sample_element: 1:1 len=4"},
      {"counter block 0:8", counterSample(1, 0, 1, {tagged(8, Xdr().u32(7))}),
       "skipping unknown counters_sample_element: 0:8 len=4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordEvents events = decodeSample(c.sample);
    ASSERT_EQ(events.records.size(), 1u);
    EXPECT_EQ(events.records[0].name, "unknown_record");
    EXPECT_NE(events.notes.find(c.note), std::string::npos) << events.notes;
  }
}

}  // namespace
