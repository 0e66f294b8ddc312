// Counter sample framing: the version 5 sample with its block walk and
// length checks, and the version 2/4 sample whose block version names the
// blocks that follow.
#include "counters/counter_block_types.h"
#include "counters/counter_blocks.h"
#include "counters/counters.h"

namespace {

// The blocks of a version 2/4 counter sample, by counter block version:
// the generic interface block (versions 1 to 6), then the media block,
// each by the tag of its version 5 block (0: none).
struct V2V4Blocks {
  uint32_t first;
  uint32_t second;
};
constexpr uint32_t kGenericBlock = blockTag(0, 1);
constexpr uint32_t kMaxCounterBlockVersion = 7;
constexpr V2V4Blocks kV2V4Blocks[kMaxCounterBlockVersion + 1] = {
    {0, 0},  // 0: not a version
    {kGenericBlock, 0},
    {kGenericBlock, blockTag(0, 2)},
    {kGenericBlock, blockTag(0, 3)},
    {kGenericBlock, 0},
    {kGenericBlock, blockTag(0, 4)},
    {kGenericBlock, 0},
    {blockTag(0, 5), 0},
};

// A block of a version 2/4 sample, which has no length.
void decodeUntaggedBlock(Decoder& d, uint32_t tag) {
  const CounterBlockType& type = *findCounterBlockType(tag);
  d.beginUntaggedRecord(type.tag, type.name);
  d.record.fills(type.groups);
  type.decode(d);
}

void decodeCounterBlock(Decoder& d) {
  uint32_t tag = d.reader.u32();
  const CounterBlockType* type = findCounterBlockType(tag);
  d.beginRecord("counterBlock_tag", tag, type ? type->name : kUnknownRecordName);
  uint32_t length = d.reader.u32();
  const uint8_t* start = d.reader.position();
  if (type) {
    d.record.fills(type->groups);
    if (type->decodeSized) {
      type->decodeSized(d, length);
    } else {
      type->decode(d);
    }
  } else {
    skipUnknown(d, "counters_sample_element", length, tag);
  }
  checkConsumedLength(d, "counters_sample_element", length, start);
  d.endRecord();
}

}  // namespace

void decodeCounterSample(Decoder& d, bool expanded) {
  Decoder::CounterSampleScope watched(d);
  SampleRecord& r = d.record;
  d.kind("sampleType", "COUNTERSSAMPLE");
  uint32_t length = d.reader.u32();
  const uint8_t* start = d.reader.position();
  r.sample.sequenceNo = d.reader.u32();
  d.u32("sampleSequenceNo", r.sample.sequenceNo);
  decodeSourceId(d, expanded);
  uint32_t blocks = d.reader.u32();
  for (uint32_t i = 0; i < blocks; ++i) decodeCounterBlock(d);
  checkConsumedLength(d, "counters_sample", length, start);
  d.counterSampleDone();
}

void decodeCounterSampleV2V4(Decoder& d) {
  Decoder::CounterSampleScope watched(d);
  SampleRecord& r = d.record;
  d.kind("sampleType", "COUNTERSSAMPLE");
  r.sample.sequenceNo = d.reader.u32();
  d.u32("sampleSequenceNo", r.sample.sequenceNo);
  decodeSourceId(d, false);
  r.sample.statsSamplingInterval = d.reader.u32();
  d.u32("statsSamplingInterval", r.sample.statsSamplingInterval);
  r.sample.counterBlockVersion = d.reader.u32();
  d.u32("counterBlockVersion", r.sample.counterBlockVersion);
  if (r.sample.counterBlockVersion == 0 || r.sample.counterBlockVersion > kMaxCounterBlockVersion)
    decodeError(d, "unknown stats version");
  const V2V4Blocks& blocks = kV2V4Blocks[r.sample.counterBlockVersion];
  decodeUntaggedBlock(d, blocks.first);
  if (blocks.second) decodeUntaggedBlock(d, blocks.second);
  d.counterSampleDone();
}
