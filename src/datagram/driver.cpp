/*
 * Decodes one datagram from start to end and reports it to the field output and the statistics,
 * both of which are optional. decodeDatagram resets the decoder's state, then decodeDatagramHeader
 * reads the header and goes on through the samples, choosing a decoder by version and tag. A
 * DecodeAbort thrown anywhere below is caught in decodeDatagram and becomes its return value. The
 * closing calls to the output and the statistics are made on both paths.
 */
#include "datagram/driver.h"

#include "counters/counters.h"
#include "flow/flow.h"

namespace {

// No length is read ahead of these samples, so there is nothing to step over an unknown type with,
// and it is an error instead.
void decodeSampleV2V4(Decoder& d) {
  switch (d.record.sample.tag) {
    case 1: decodeFlowSampleV2V4(d); break;
    case 2: decodeCounterSampleV2V4(d); break;
    default: decodeError(d, "unexpected sample type");
  }
}

// The tag has been read already and the reader stands right behind it. Only an unknown type has
// its length read here; the known decoders start at that same position. The flag is true for the
// expanded forms, tags 3 and 4.
void decodeSampleV5(Decoder& d) {
  SampleRecord& r = d.record;
  switch (r.sample.tag) {
    case 1: decodeFlowSample(d, false); break;
    case 2: decodeCounterSample(d, false); break;
    case 3: decodeFlowSample(d, true); break;
    case 4: decodeCounterSample(d, true); break;
    case 5: decodeDiscardSample(d); break;
    default: {
      uint32_t len = d.reader.u32();
      skipUnknown(d, "sample", len, r.sample.tag);
    }
  }
}

// The sequence a sample of a known type is numbered in; false for a
// skipped unknown sample, which has no sequence of its own to follow.
// Expanded flow and counter samples continue their compact forms'.
bool sampleSequenceKind(const SampleRecord& r, SampleKind* kind) {
  const uint32_t tag = r.sample.tag;
  const bool v5 = r.datagram.version == 5;
  if (tag == 1 || (v5 && tag == 3)) {
    *kind = SampleKind::flow;
  } else if (tag == 2 || (v5 && tag == 4)) {
    *kind = SampleKind::counter;
  } else if (v5 && tag == 5) {
    *kind = SampleKind::discard;
  } else {
    // *kind is not written here, so the caller must test the result before using it.
    return false;
  }
  return true;
}

void decodeDatagramHeader(Decoder& d, AgentStats* stats) {
  SampleRecord& r = d.record;
  FieldSink* fields = d.fields();
  if (fields) fields->beginDatagram(r.datagram);

  r.datagram.version = d.reader.u32();
  // Put out before the check, so the output shows the version even when it is refused.
  d.i32("datagramVersion", static_cast<int32_t>(r.datagram.version));
  if (r.datagram.version != 2 && r.datagram.version != 4 && r.datagram.version != 5)
    decodeError(d, "unexpected datagram version number\n");

  readAddress(d, r.datagram.agent);
  if (r.datagram.version == 5) {
    r.datagram.agentSubId = d.reader.u32();
    d.u32("agentSubId", r.datagram.agentSubId);
  }
  r.datagram.sequenceNo = d.reader.u32();
  r.datagram.sysUpTime = d.reader.u32();
  uint32_t samples = d.reader.u32();
  d.address("agent", r.datagram.agent);
  d.u32("packetSequenceNo", r.datagram.sequenceNo);
  d.u32("sysUpTime", r.datagram.sysUpTime);
  d.u32("samplesInPacket", samples);
  // Called only once the sequence number, uptime and sample count are read; an abort before this
  // point is what endDatagram counts as a header error.
  if (stats) stats->datagram(r);

  // The count comes from the datagram, so the end of the data is tested before each sample: with 5
  // announced and data for 3, the message says 3 of 5.
  for (uint32_t i = 0; i < samples; ++i) {
    if (d.reader.atEnd()) {
      r.datagram.diagnostics->add("unexpected end of datagram after sample %d of %d\n", static_cast<int>(i),
                                  static_cast<int>(samples));
      abandonDatagram(kRecoveryEndOfDatagram);
    }
    // Must come before the tag is stored, since the tag is itself part of the sample's groups.
    r.clearSample();
    r.sample.tag = d.reader.u32();
    if (fields) fields->beginSample(r.sample.tag);
    if (r.datagram.version == 5) {
      decodeSampleV5(d);
    } else {
      decodeSampleV2V4(d);
    }
    SampleKind kind;
    // Reached only when the sample's decoder returns; one that throws is not counted and gets no
    // endSample either.
    if (stats && sampleSequenceKind(r, &kind)) stats->sample(r, kind);
    if (fields) fields->endSample();
  }
}

}  // namespace

// Returns 0 for a datagram decoded to its end, otherwise the code of the abort. Zero is what marks
// success, so an abort code must not be 0.
int decodeDatagram(Decoder& d, const Datagram& datagram, AgentStats* stats) {
  SampleRecord& r = d.record;
  // The sample's groups are cleared again at each sample; clearing them
  // here too leaves nothing of the last datagram in a datagram without
  // samples.
  r.clearDatagram();
  // The decoder is reused from datagram to datagram, and an exception can leave it in the middle
  // of nested work, so this is reset at the start.
  d.insideAggregation = false;
  d.diagnostics.clear();
  r.datagram.sourceIP = datagram.source;
  r.datagram.size = datagram.size;
  d.reader.reset(datagram.bytes, datagram.size);
  r.datagram.pcapTimestamp = datagram.captureTime;
  r.datagram.timeMicros = datagram.timeMicros;
  // Set after clearDatagram and before decoding, because the sample loop writes through this
  // pointer.
  r.datagram.diagnostics = &d.diagnostics;
  int recovery = 0;
  try {
    decodeDatagramHeader(d, stats);
  } catch (const DecodeAbort& abort) {
    d.diagnostics.add("caught exception: %d\n", abort.code);
    recovery = abort.code;
  }
  if (FieldSink* fields = d.fields()) fields->endDatagram(recovery != 0);
  if (stats) stats->endDatagram(recovery != 0);
  return recovery;
}
