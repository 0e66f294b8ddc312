/*
 * Each builder writes its words in wire order into a new Xdr and appends the parts it is given
 * unchanged. The version 5 sample functions build a body first and let tagged() put the tag and
 * length in front; the version 2/4 ones start with a sample type word and have no length.
 * datagram() then sets the finished samples behind a header.
 */
#include "kit/sflow.h"

Xdr datagram(const DatagramHeader& h, const std::vector<Xdr>& samples, std::optional<uint32_t> sampleCount) {
  Xdr x;
  x.u32(h.version).addr4(h.agent[0], h.agent[1], h.agent[2], h.agent[3]);
  // Only version 5 has a sub-agent id; in the older versions the sequence number follows the agent
  // address directly.
  if (h.version == 5) x.u32(h.subId);
  // A count given by the caller is written even when it disagrees with the samples, for example 5
  // with two samples behind it.
  x.u32(h.sequence).u32(h.uptime).u32(sampleCount ? *sampleCount : static_cast<uint32_t>(samples.size()));
  for (const Xdr& s : samples) x.append(s);
  return x;
}

Xdr datagram(const std::vector<Xdr>& samples) { return datagram(DatagramHeader{}, samples); }

Xdr flowSampleBody(const FlowSampleFields& f, bool expanded, const std::vector<Xdr>& records) {
  Xdr x;
  x.u32(f.sequence);
  if (expanded) {
    x.u32(f.sourceClass).u32(f.sourceIndex);
  } else {
    // Compact form: class in the top 8 bits, index in the low 24. Class 2 with index 5 gives
    // 0x02000005; higher index bits are cut off.
    x.u32((f.sourceClass << 24) | (f.sourceIndex & 0xFFFFFF));
  }
  x.u32(f.rate).u32(f.pool).u32(f.drops);
  if (expanded) {
    x.u32(f.inputFormat).u32(f.input).u32(f.outputFormat).u32(f.output);
  } else {
    // Format in the top 2 bits, value in the low 30: format 2 with value 3 gives 0x80000003.
    x.u32((f.inputFormat << 30) | (f.input & 0x3FFFFFFF));
    x.u32((f.outputFormat << 30) | (f.output & 0x3FFFFFFF));
  }
  x.u32(static_cast<uint32_t>(records.size()));
  for (const Xdr& r : records) x.append(r);
  return x;
}

Xdr flowSample(const FlowSampleFields& f, const std::vector<Xdr>& records) {
  return tagged(1, flowSampleBody(f, false, records));
}

Xdr flowSampleExpanded(const FlowSampleFields& f, const std::vector<Xdr>& records) {
  return tagged(3, flowSampleBody(f, true, records));
}

Xdr discardSampleBody(const DiscardSampleFields& f, const std::vector<Xdr>& records) {
  Xdr x;
  x.u32(f.sequence).u32(f.sourceClass).u32(f.sourceIndex);
  x.u32(f.drops).u32(f.input).u32(f.output).u32(f.reason);
  x.u32(static_cast<uint32_t>(records.size()));
  for (const Xdr& r : records) x.append(r);
  return x;
}

Xdr discardSample(const DiscardSampleFields& f, const std::vector<Xdr>& records) {
  return tagged(5, discardSampleBody(f, records));
}

Xdr counterSampleBody(uint32_t sequence, uint32_t sourceClass, uint32_t sourceIndex, bool expanded,
                      const std::vector<Xdr>& blocks) {
  Xdr x;
  x.u32(sequence);
  if (expanded) {
    x.u32(sourceClass).u32(sourceIndex);
  } else {
    x.u32((sourceClass << 24) | (sourceIndex & 0xFFFFFF));
  }
  x.u32(static_cast<uint32_t>(blocks.size()));
  for (const Xdr& b : blocks) x.append(b);
  return x;
}

Xdr counterSample(uint32_t sequence, uint32_t sourceClass, uint32_t sourceIndex,
                  const std::vector<Xdr>& blocks) {
  return tagged(2, counterSampleBody(sequence, sourceClass, sourceIndex, false, blocks));
}

Xdr counterSampleExpanded(uint32_t sequence, uint32_t sourceClass, uint32_t sourceIndex,
                          const std::vector<Xdr>& blocks) {
  return tagged(4, counterSampleBody(sequence, sourceClass, sourceIndex, true, blocks));
}

Xdr flowSampleV2V4(const FlowSampleFields& f, uint32_t packetDataTag, const Xdr& packetData,
                   const std::vector<ExtendedRecord>& extended) {
  Xdr x;
  x.u32(1).u32(f.sequence).u32((f.sourceClass << 24) | (f.sourceIndex & 0xFFFFFF));
  x.u32(f.rate).u32(f.pool).u32(f.drops).u32(f.input).u32(f.output);
  x.u32(packetDataTag).append(packetData);
  x.u32(static_cast<uint32_t>(extended.size()));
  // With no length word, a reader has to know each tag's layout to find the next record.
  for (const ExtendedRecord& e : extended) x.u32(e.tag).append(e.body);
  return x;
}

// sourceWord comes packed, class in the top 8 bits, and blocks are appended without a count.
Xdr counterSampleV2V4(uint32_t sequence, uint32_t sourceWord, uint32_t interval, uint32_t blockVersion,
                      const Xdr& blocks) {
  Xdr x;
  x.u32(2).u32(sequence).u32(sourceWord).u32(interval).u32(blockVersion).append(blocks);
  return x;
}
