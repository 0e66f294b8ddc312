// Counter sample framing: the version 5 sample with its block walk and
// length checks, and the version 2/4 sample whose block version names the
// blocks that follow.
#include <iterator>

#include "counters/counter_blocks.h"
#include "counters/counters.h"

namespace {

using BlockDecoder = void (*)(Decoder&);
// A decoder that needs the block's declared body length (the LAG block,
// whose MAC layout the length tells).
using SizedBlockDecoder = void (*)(Decoder&, uint32_t length);

// One entry of the dispatch table: exactly one of the two decoders is set.
struct CounterBlockType {
  constexpr CounterBlockType(uint32_t t, BlockDecoder d) : tag(t), decode(d) {}
  constexpr CounterBlockType(uint32_t t, SizedBlockDecoder d) : tag(t), decodeSized(d) {}

  uint32_t tag;  // enterprise << 12 | format, matched on all 32 bits
  BlockDecoder decode = nullptr;
  SizedBlockDecoder decodeSized = nullptr;
};

constexpr uint32_t blockTag(uint32_t enterprise, uint32_t format) { return enterprise << 12 | format; }

// Searched in order: the interface blocks that nearly every agent sends
// come first.
constexpr CounterBlockType kCounterBlockTypes[] = {
    {blockTag(0, 1), decodeGenericInterfaceCounters},
    {blockTag(0, 2), decodeEthernetCounters},
    {blockTag(0, 3), decodeTokenRingCounters},
    {blockTag(0, 4), decodeVgCounters},
    {blockTag(0, 5), decodeVlanCounters},
    {blockTag(0, 6), decode80211Counters},
    {blockTag(0, 1001), decodeProcessorCounters},
    {blockTag(0, 1002), decodeRadioCounters},
    {blockTag(0, 2000), decodeHostDescription},
    {blockTag(0, 2001), decodeHostAdapters},
    {blockTag(0, 2002), decodeHostParent},
    {blockTag(0, 2003), decodeHostCpu},
    {blockTag(0, 2004), decodeHostMemory},
    {blockTag(0, 2005), decodeHostDiskIo},
    {blockTag(0, 2006), decodeHostNetIo},
    {blockTag(0, 2100), decodeVirtNode},
    {blockTag(0, 2101), decodeVirtCpu},
    {blockTag(0, 2102), decodeVirtMemory},
    {blockTag(0, 2103), decodeVirtDiskIo},
    {blockTag(0, 2104), decodeVirtNetIo},
    {blockTag(0, 2200), decodeMemcacheCounters},
    {blockTag(0, 2201), decodeHttpCounters},
    {blockTag(4300, 5), decodeAppCounters},
    // Interface level, newer structures.
    {blockTag(0, 7), decodeLagPortStats},
    {blockTag(0, 10), decodeSfpCounters},
    {blockTag(0, 1004), decodeOpenFlowPort},
    {blockTag(0, 1005), decodePortName},
    // Host.
    {blockTag(0, 2007), decodeMib2IpGroup},
    {blockTag(0, 2008), decodeMib2IcmpGroup},
    {blockTag(0, 2009), decodeMib2TcpGroup},
    {blockTag(0, 2010), decodeMib2UdpGroup},
    {blockTag(5703, 1), decodeNvidiaGpuCounters},
    {blockTag(0, 2207), decodeOvsDatapathCounters},
    // Application.
    {blockTag(0, 2105), decodeJvmRuntime},
    {blockTag(0, 2106), decodeJvmStatistics},
    {blockTag(0, 2202), decodeAppOperations},
    {blockTag(0, 2203), decodeAppResources},
    {blockTag(0, 2204), decodeMemcacheCountersCurrent},
    {blockTag(0, 2206), decodeAppWorkers},
    // Environment.
    {blockTag(0, 3000), decodeEnergyCounters},
    {blockTag(0, 3001), decodeTemperatureCounters},
    {blockTag(0, 3002), decodeHumidityCounters},
    {blockTag(0, 3003), decodeFanCounters},
};

constexpr bool tagsAreUnique() {
  for (size_t i = 0; i < std::size(kCounterBlockTypes); ++i)
    for (size_t j = i + 1; j < std::size(kCounterBlockTypes); ++j)
      if (kCounterBlockTypes[i].tag == kCounterBlockTypes[j].tag) return false;
  return true;
}
static_assert(tagsAreUnique(), "a counter block tag appears twice in the dispatch table");

// The blocks of a version 2/4 counter sample, by counter block version:
// the generic interface block (versions 1 to 6), then the media block,
// each with the tag of its version 5 block.
struct V2V4Block {
  uint32_t tag;
  BlockDecoder decode;
};
struct V2V4Blocks {
  V2V4Block first;
  V2V4Block second;
};
constexpr V2V4Block kGenericBlock = {blockTag(0, 1), decodeGenericInterfaceCounters};
constexpr V2V4Block kNoBlock = {0, nullptr};
constexpr uint32_t kMaxCounterBlockVersion = 7;
constexpr V2V4Blocks kV2V4Blocks[kMaxCounterBlockVersion + 1] = {
    {kNoBlock, kNoBlock},  // 0: not a version
    {kGenericBlock, kNoBlock},
    {kGenericBlock, {blockTag(0, 2), decodeEthernetCounters}},
    {kGenericBlock, {blockTag(0, 3), decodeTokenRingCounters}},
    {kGenericBlock, kNoBlock},
    {kGenericBlock, {blockTag(0, 4), decodeVgCounters}},
    {kGenericBlock, kNoBlock},
    {{blockTag(0, 5), decodeVlanCounters}, kNoBlock},
};

const CounterBlockType* findBlockType(uint32_t tag) {
  for (const CounterBlockType& t : kCounterBlockTypes)
    if (t.tag == tag) return &t;
  return nullptr;
}

void decodeCounterBlock(Decoder& d) {
  uint32_t tag = d.reader.u32();
  d.beginRecord("counterBlock_tag", tag);
  uint32_t length = d.reader.u32();
  const uint8_t* start = d.reader.position();
  if (const CounterBlockType* type = findBlockType(tag)) {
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
  r.markFilled(kAllSampleParts);
  uint32_t length = d.reader.u32();
  const uint8_t* start = d.reader.position();
  r.sampleSequenceNo = d.reader.u32();
  d.u32("sampleSequenceNo", r.sampleSequenceNo);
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
  r.markFilled(kAllSampleParts);
  r.sampleSequenceNo = d.reader.u32();
  d.u32("sampleSequenceNo", r.sampleSequenceNo);
  decodeSourceId(d, false);
  r.statsSamplingInterval = d.reader.u32();
  d.u32("statsSamplingInterval", r.statsSamplingInterval);
  r.counterBlockVersion = d.reader.u32();
  d.u32("counterBlockVersion", r.counterBlockVersion);
  if (r.counterBlockVersion == 0 || r.counterBlockVersion > kMaxCounterBlockVersion)
    decodeError(d, "unknown stats version");
  const V2V4Blocks& blocks = kV2V4Blocks[r.counterBlockVersion];
  d.beginUntaggedRecord(blocks.first.tag);
  blocks.first.decode(d);
  if (blocks.second.decode) {
    d.beginUntaggedRecord(blocks.second.tag);
    blocks.second.decode(d);
  }
  d.counterSampleDone();
}
