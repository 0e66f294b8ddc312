#include "output/fields/text_fields.h"

#include <charconv>
#include <cstring>

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Room for any integer in decimal, its sign included.
constexpr size_t kNumberRoom = 20;
// The sampled header's hex text is cut at this many characters.
constexpr int kHexDumpChars = 2000;

// Two decimal digits, zero-padded.
char* twoDigits(char* p, int v) {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

char* copy(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// A key, copied with fixed-size moves (two that overlap) in place of a
// call for the few dozen bytes a key has.
[[gnu::always_inline]] inline char* copyKey(char* p, std::string_view s) {
  const char* k = s.data();
  const size_t n = s.size();
  if (n >= 16 && n <= 32) {
    std::memcpy(p, k, 16);
    std::memcpy(p + n - 16, k + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(p, k, 8);
    std::memcpy(p + n - 8, k + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(p, k, 4);
    std::memcpy(p + n - 4, k + n - 4, 4);
  } else {
    std::memcpy(p, k, n);
  }
  return p + n;
}

// "%04x" of a 16-bit value.
char* fourHexDigits(char* p, uint32_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = digits[(v >> shift) & 0xF];
  return p;
}

[[gnu::always_inline]] inline char* decimal(char* p, uint32_t v) { return std::to_chars(p, p + kNumberRoom, v).ptr; }

}  // namespace

// Each line is written in place: room for the key, its space, the value's
// longest text and the newline, then the value formatted straight into it.
[[gnu::always_inline]] inline char* TextFields::beginLine(FieldKey k, size_t valueRoom) {
  char* p = out_.reserve(k.size() + valueRoom + 2);
  p = copyKey(p, k);
  *p++ = ' ';
  return p;
}

[[gnu::always_inline]] inline void TextFields::endLine(char* end) {
  *end++ = '\n';
  out_.commit(end);
  out_.markBoundary();
}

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
  char* p = beginLine("pcapTimestamp", 48);
  if (!tm) {
    p = std::to_chars(p, p + kNumberRoom, seconds).ptr;
  } else {
    p = copy(p, kDays[tm->tm_wday % 7]);
    *p++ = ' ';
    p = copy(p, kMonths[tm->tm_mon % 12]);
    *p++ = ' ';
    p = twoDigits(p, tm->tm_mday);
    *p++ = ' ';
    p = twoDigits(p, tm->tm_hour);
    *p++ = ':';
    p = twoDigits(p, tm->tm_min);
    *p++ = ':';
    p = twoDigits(p, tm->tm_sec);
    *p++ = ' ';
    p = std::to_chars(p, p + kNumberRoom, tm->tm_year + 1900).ptr;
  }
  *p++ = '\n';
  endLine(p);
}

void TextFields::beginDatagram(const SampleRecord::DatagramHeader& datagram) {
  line("startDatagram =================================\n");
  endLine(writeSourceText(datagram.sourceIP, beginLine("datagramSourceIP", kAddressTextRoom)));
  u32("datagramSize", datagram.size);
  u32("unixSecondsUTC", static_cast<uint32_t>(time(nullptr)));
  if (datagram.pcapTimestamp != 0) captureTime(datagram.pcapTimestamp);
}

void TextFields::endDatagram(bool) { line("endDatagram   =================================\n"); }

void TextFields::beginSample(uint32_t tag) {
  line("startSample ----------------------\n");
  tagLine("sampleType_tag", tag);
}

void TextFields::endSample() { line("endSample   ----------------------\n"); }

void TextFields::beginRecord(FieldKey tagKey, uint32_t tag, FieldKey) { tagLine(tagKey, tag); }

void TextFields::tagLine(FieldKey tagKey, uint32_t tag) { endLine(writeTagText(tag, beginLine(tagKey, kTagTextRoom))); }

void TextFields::line(std::string_view text) {
  out_.put(text);
  out_.markBoundary();
}

void TextFields::kind(FieldKey k, std::string_view name) {
  if (name.size() > OutputBuffer::kCapacity / 4) {  // too long to format in place
    out_.put(k);
    out_.putChar(' ');
    out_.put(name);
    out_.endLine();
    return;
  }
  endLine(copy(beginLine(k, name.size()), name));
}

void TextFields::u32(FieldKey k, uint32_t value) { endLine(decimal(beginLine(k, kNumberRoom), value)); }

void TextFields::i32(FieldKey k, int32_t value) {
  char* p = beginLine(k, kNumberRoom);
  endLine(std::to_chars(p, p + kNumberRoom, value).ptr);
}

void TextFields::u64(FieldKey k, uint64_t value) {
  char* p = beginLine(k, kNumberRoom);
  endLine(std::to_chars(p, p + kNumberRoom, value).ptr);
}

void TextFields::real(FieldKey k, double value, int decimals) {
  out_.put(k);
  out_.putChar(' ');
  out_.putFixed(value, decimals);
  out_.endLine();
}

void TextFields::str(FieldKey k, const char* value) {
  out_.put(k);
  out_.putChar(' ');
  out_.putEscaped(value);
  out_.endLine();
}

void TextFields::address(FieldKey k, const Address& value) {
  endLine(writeAddressText(value, beginLine(k, kAddressTextRoom)));
}

void TextFields::mac(FieldKey k, const uint8_t* mac) {
  static constexpr char digits[] = "0123456789abcdef";
  char* p = beginLine(k, 12);
  for (int i = 0; i < 6; ++i) {
    *p++ = digits[mac[i] >> 4];
    *p++ = digits[mac[i] & 0xF];
  }
  endLine(p);
}

// The hex text goes straight into the buffer; hexDump ends it with a NUL,
// which the newline replaces.
void TextFields::bytes(FieldKey k, const uint8_t* data, uint32_t length) {
  char* p = beginLine(k, kHexDumpChars + 1);
  endLine(p + hexDump(data, static_cast<int>(length), p, kHexDumpChars, 0, kHexDumpChars));
}

void TextFields::sourceId(uint32_t sourceClass, uint32_t sourceIndex) {
  char* p = decimal(beginLine("sourceId", 2 * kNumberRoom + 1), sourceClass);
  *p++ = ':';
  endLine(decimal(p, sourceIndex));
}

void TextFields::text(FieldKey k, std::string_view value) { kind(k, value); }

void TextFields::hexNumber(FieldKey k, uint32_t value) {
  char* p = beginLine(k, 2 + 8);
  *p++ = '0';
  *p++ = 'x';
  endLine(std::to_chars(p, p + 8, value, 16).ptr);
}

void TextFields::note(std::string_view text) {
  out_.put(text);
  out_.endLine();
}

void TextFields::beginList(FieldKey k) {
  out_.put(k);
  out_.putChar(' ');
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
  if (listSegment_ > 0 || listItems_ > 0) out_.putChar('-');
  if (inSet_ && listItems_ == 0) out_.putChar('(');
  ++listItems_;
  char* p = out_.reserve(4 * kNumberRoom);
  switch (kind) {
    case ListItem::number: p = decimal(p, value); break;
    case ListItem::mplsLabel:  // label.exp.bottom.ttl
      p = decimal(p, value >> 12);
      *p++ = '.';
      p = decimal(p, (value >> 9) & 7);
      *p++ = '.';
      p = decimal(p, (value >> 8) & 1);
      *p++ = '.';
      p = decimal(p, value & 0xFF);
      break;
    case ListItem::vlanTag:  // 0xTPID.priority.CFI.VLAN, the TPID in four hex digits
      *p++ = '0';
      *p++ = 'x';
      p = fourHexDigits(p, value >> 16);
      *p++ = '.';
      p = decimal(p, (value >> 13) & 7);
      *p++ = '.';
      p = decimal(p, (value >> 12) & 1);
      *p++ = '.';
      p = decimal(p, value & 0xFFF);
      break;
  }
  out_.commit(p);
}

void TextFields::endSegment() {
  if (inSet_) out_.putChar(')');
  inSet_ = false;
}

void TextFields::endList() { out_.endLine(); }
