/*
 * Turns decoded datagrams into text, one "key value" line per field, with marker lines around each
 * datagram and sample. Most field methods write the key and a space, then the value and a newline,
 * directly to out_, so output order is call order. A list is the exception: its line stays open
 * from beginList through beginSegment, item and endSegment until endList, and another field
 * written in between would land inside it. Between calls the object keeps the list position, the
 * last converted time and a hex buffer.
 */
#include "output/text_fields.h"

#include <cstring>

namespace {

// Indexed by tm_wday and tm_mon, which both count from 0; fixed tables keep the names English
// whatever the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Leaves the line open: the caller must add the value and the newline.
void TextFields::key(std::string_view k) {
  out_.put(k);
  out_.putChar(' ');
}

// Converts again only when the second changes or the last conversion failed. The result points
// into lastTime_, so a call for another second overwrites it.
const struct tm* TextFields::localTimeOf(int64_t seconds) {
  if (lastTimeValid_ && seconds == lastSeconds_) return &lastTime_;
  time_t t = static_cast<time_t>(seconds);
  lastTimeValid_ = localtime_r(&t, &lastTime_) != nullptr;
  lastSeconds_ = seconds;
  return lastTimeValid_ ? &lastTime_ : nullptr;
}

// "pcapTimestamp", the 24-character local-time text ("Thu Jan 01 00:00:00
// 1970", the day of the month zero-padded) and its newline, then the
// line's own newline.
void TextFields::captureTime(int64_t seconds) {
  const struct tm* tm = localTimeOf(seconds);
  if (!tm) {
    out_.printf("pcapTimestamp %lld\n\n", seconds);
    return;
  }
  out_.printf("pcapTimestamp %s %s %02d %02d:%02d:%02d %d\n\n", kDays[tm->tm_wday % 7], kMonths[tm->tm_mon % 12],
              tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, tm->tm_year + 1900);
}

void TextFields::beginDatagram(const DatagramPart& datagram) {
  out_.put("startDatagram =================================\n");
  char source[48];
  key("datagramSourceIP");
  out_.put(std::string_view(sourceToText(datagram.datagramSourceIP, source)));
  out_.putChar('\n');
  u32("datagramSize", datagram.datagramSize);
  // The clock at the time of writing, not the capture time, so the same input gives a different
  // line on each run.
  u32("unixSecondsUTC", static_cast<uint32_t>(time(nullptr)));
  // Zero stands for no capture time and leaves the line out.
  if (datagram.pcapTimestamp != 0) captureTime(datagram.pcapTimestamp);
}

void TextFields::endDatagram(bool) { out_.put("endDatagram   =================================\n"); }

void TextFields::beginSample(uint32_t tag) {
  out_.put("startSample ----------------------\n");
  char text[24];
  kind("sampleType_tag", tagToText(tag, text));
}

void TextFields::endSample() { out_.put("endSample   ----------------------\n"); }

void TextFields::beginRecord(std::string_view tagKey, uint32_t tag) {
  char text[24];
  kind(tagKey, tagToText(tag, text));
}

void TextFields::kind(std::string_view k, std::string_view name) {
  key(k);
  out_.put(name);
  out_.putChar('\n');
}

void TextFields::u32(std::string_view k, uint32_t value) {
  key(k);
  out_.putU64(value);
  out_.putChar('\n');
}

void TextFields::i32(std::string_view k, int32_t value) {
  key(k);
  out_.putI64(value);
  out_.putChar('\n');
}

void TextFields::u64(std::string_view k, uint64_t value) {
  key(k);
  out_.putU64(value);
  out_.putChar('\n');
}

void TextFields::real(std::string_view k, double value, int decimals) {
  key(k);
  out_.putFixed(value, decimals);
  out_.putChar('\n');
}

void TextFields::str(std::string_view k, const char* value) {
  key(k);
  out_.putEscaped(value);
  out_.putChar('\n');
}

void TextFields::address(std::string_view k, const Address& value) {
  char text[48];
  kind(k, addressToText(value, text));
}

void TextFields::mac(std::string_view k, const uint8_t* mac) {
  key(k);
  for (int i = 0; i < 6; ++i) out_.putHex(mac[i], 2, false);
  out_.putChar('\n');
}

// The dump is built in the member hexText_, which each call overwrites.
void TextFields::bytes(std::string_view k, const uint8_t* data, uint32_t length) {
  int n = hexDump(data, static_cast<int>(length), hexText_, sizeof hexText_, 0, sizeof hexText_);
  key(k);
  out_.put(hexText_, static_cast<size_t>(n));
  out_.putChar('\n');
}

void TextFields::sourceId(uint32_t sourceClass, uint32_t sourceIndex) {
  key("sourceId");
  out_.putU64(sourceClass);
  out_.putChar(':');
  out_.putU64(sourceIndex);
  out_.putChar('\n');
}

// The value goes out as it is, where str passes it through putEscaped; a newline in it would split
// the line.
void TextFields::text(std::string_view k, std::string_view value) { kind(k, value); }

void TextFields::note(std::string_view line) {
  out_.put(line);
  out_.putChar('\n');
}

void TextFields::beginList(std::string_view k) {
  key(k);
  // Starts at -1 so that the first beginSegment makes it 0, the segment whose first item gets no
  // "-".
  listSegment_ = -1;
  listItems_ = 0;
  inSet_ = false;
}

void TextFields::beginSegment(bool isSet) {
  ++listSegment_;
  listItems_ = 0;
  inSet_ = isSet;
}

// Items are joined by "-" across segments, the first item of the first
// segment excepted; a set opens its parenthesis at its first item.
void TextFields::item(ListItem kind, uint32_t value) {
  // Sequence 1, 2 followed by set 3, 4 gives "1-2-(3-4)": the joining "-" has to come before the
  // parenthesis.
  if (listSegment_ > 0 || listItems_ > 0) out_.putChar('-');
  if (inSet_ && listItems_ == 0) out_.putChar('(');
  ++listItems_;
  switch (kind) {
    case ListItem::number: out_.putU64(value); break;
    case ListItem::mplsLabel:
      // Label, traffic class, bottom-of-stack bit and TTL: 0x00064140 prints as 100.0.1.64.
      out_.printf("%u.%u.%u.%u", value >> 12, (value >> 9) & 7, (value >> 8) & 1, value & 0xFF);
      break;
    case ListItem::vlanTag:
      // TPID, priority, the single bit below it and VLAN ID: 0x81006064 prints as 0x8100.3.0.100.
      out_.printf("0x%04x.%u.%u.%u", value >> 16, (value >> 13) & 7, (value >> 12) & 1, value & 0xFFF);
      break;
  }
}

void TextFields::endSegment() {
  if (inSet_) out_.putChar(')');
  inSet_ = false;
}

void TextFields::endList() { out_.putChar('\n'); }
