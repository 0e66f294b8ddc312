// The datagram driver: header of versions 2, 4 and 5 and the sample walk.
#include <cstdio>
#include <ctime>

#include "counters/counters.h"
#include "decode/decode.h"
#include "flow/flow.h"

namespace {

// The local time of `seconds`; consecutive datagrams of a capture mostly
// share their second, so the last conversion is kept.
const struct tm* localTimeOf(int64_t seconds) {
  // One conversion is shared by all calls, so the returned pointer holds the asked second only
  // until a call with another one.
  static int64_t lastSeconds;
  static struct tm last;
  static bool valid = false;
  // `valid` covers the first call, when lastSeconds is still 0 and would match second 0, and a
  // failed conversion, which is tried again.
  if (valid && seconds == lastSeconds) return &last;
  time_t t = static_cast<time_t>(seconds);
  valid = localtime_r(&t, &last) != nullptr;
  lastSeconds = seconds;
  return valid ? &last : nullptr;
}

// "pcapTimestamp", the 24-character local-time text ("Thu Jan 01 00:00:00
// 1970", the day of the month zero-padded) and its newline, then the
// line's own newline.
void printCaptureTime(int64_t seconds) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const struct tm* tm = localTimeOf(seconds);
  if (!tm) {
    textOut("pcapTimestamp %lld\n\n", seconds);
    return;
  }
  // tm_wday and tm_mon count from 0 and index the tables directly; tm_year counts from 1900, so 70
  // prints as 1970.
  textOut("pcapTimestamp %s %s %02d %02d:%02d:%02d %d\n\n", days[tm->tm_wday % 7], months[tm->tm_mon % 12],
          tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, tm->tm_year + 1900);
}

void decodeSampleV2V4(SampleRecord& r) {
  switch (r.sampleType_tag) {
    case 1: decodeFlowSampleV2V4(r); break;
    case 2: decodeCounterSampleV2V4(r); break;
    // No length is read for a version 2/4 sample here, so an unknown type cannot be stepped over
    // as in version 5.
    default: decodeError(r, "unexpected sample type");
  }
}

void decodeSampleV5(SampleRecord& r) {
  switch (r.sampleType_tag) {
    case 1: decodeFlowSample(r, false); break;
    case 2: decodeCounterSample(r, false); break;
    case 3: decodeFlowSample(r, true); break;
    case 4: decodeCounterSample(r, true); break;
    default: {
      // In version 5 a length follows the tag, which lets the walk pass an unknown sample and go
      // on with the next.
      uint32_t len = readU32(r);
      skipUnknown(r, "sample", len, r.sampleType_tag);
    }
  }
}

// The lines in front of the header fields, text dump only.
void printDatagramPrologue(const SampleRecord& r) {
  char text[48];
  textOut("datagramSourceIP %s\n", sourceToText(r.datagramSourceIP, text));
  textU32("datagramSize", r.datagramSize);
  // The clock at decoding, not a field of the datagram; a capture time gets its own line below,
  // and 0 means there is none.
  textU32("unixSecondsUTC", static_cast<uint32_t>(time(nullptr)));
  if (r.pcapTimestamp != 0) printCaptureTime(r.pcapTimestamp);
}

}  // namespace

void decodeSourceId(SampleRecord& r, bool expanded) {
  if (expanded) {
    r.sourceIdClass = readU32(r);
    r.sourceIdIndex = readU32(r);
  } else {
    // 0x01000203 gives class 1 and index 515.
    uint32_t word = readU32(r);
    r.sourceIdClass = word >> 24;
    r.sourceIdIndex = word & 0x00FFFFFF;
  }
  textOut("sourceId %u:%u\n", r.sourceIdClass, r.sourceIdIndex);
}

void decodeDatagramHeader(SampleRecord& r) {
  const bool text = config.outputMode == kOutputText;
  if (text) printDatagramPrologue(r);

  r.datagramVersion = readU32(r);
  // Printed before the check, so the dump shows a rejected version too.
  textOut("datagramVersion %d\n", r.datagramVersion);
  if (r.datagramVersion != 2 && r.datagramVersion != 4 && r.datagramVersion != 5)
    decodeError(r, "unexpected datagram version number\n");

  readAddress(r, r.agent);
  // Versions 2 and 4 have no such word; reading one would shift every later field by four bytes.
  if (r.datagramVersion == 5) {
    r.agentSubId = readU32(r);
    textU32("agentSubId", r.agentSubId);
  }
  r.packetSequenceNo = readU32(r);
  r.sysUpTime = readU32(r);
  uint32_t samples = readU32(r);
  if (text) {
    char agent[48];
    textOut("agent %s\n", addressToText(r.agent, agent));
    textU32("packetSequenceNo", r.packetSequenceNo);
    textU32("sysUpTime", r.sysUpTime);
    textU32("samplesInPacket", samples);
  }

  for (uint32_t i = 0; i < samples; ++i) {
    // The sample count is the sender's claim, so the position is tested before each sample: a
    // count of 3 with bytes for two ends here with "after sample 2 of 3".
    if (r.readPosition >= r.datagramEnd) {
      std::fprintf(stderr, "unexpected end of datagram after sample %d of %d\n", static_cast<int>(i),
                   static_cast<int>(samples));
      abandonDatagram(kRecoveryEndOfDatagram);
    }
    // Cleared before the tag is read, so that nothing of the previous sample shows in this one.
    r.clearSample();
    r.sampleType_tag = readU32(r);
    if (text) {
      char tag[24];
      textLine("startSample ----------------------\n");
      textStr("sampleType_tag", tagToText(r.sampleType_tag, tag));
    }
    if (r.datagramVersion == 5) {
      decodeSampleV5(r);
    } else {
      decodeSampleV2V4(r);
    }
    textLine("endSample   ----------------------\n");
  }
}

void decodeDatagram(SampleRecord& r) {
  textLine("startDatagram =================================\n");
  try {
    // Every read starts from these two bounds, so they are set before the header is decoded; the
    // caller has filled in datagramStart and datagramSize.
    r.readPosition = r.datagramStart;
    r.datagramEnd = r.datagramStart + r.datagramSize;
    decodeDatagramHeader(r);
  } catch (const DecodeAbort& abort) {
    std::fprintf(stderr, "caught exception: %d\n", abort.code);
  }
  // Outside the try block, so an abandoned datagram gets its closing line too, though its last
  // sample may lack "endSample".
  textLine("endDatagram   =================================\n");
}
