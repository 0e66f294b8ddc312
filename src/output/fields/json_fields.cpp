#include "output/fields/json_fields.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "decode/address_text.h"

namespace {

constexpr size_t kHeaderCapacity = 1024;
// The line: the datagram's members, the sample's, and the brackets,
// commas and keys of repeated members gathered into arrays.
constexpr size_t kLineCapacity = kHeaderCapacity + 2 * JsonFields::kValueCapacity;

// The sender: IPv4-mapped IPv6 senders in dotted decimal, at `out`
// (room for kIPv6TextRoom bytes), returning the text's end.
char* writeSenderText(const Address& a, char* out) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (a.type != kAddressIPv6) return writeIPv4Text(a.bytes, out);
  if (std::memcmp(a.bytes, kMappedPrefix, 12) == 0) return writeIPv4Text(a.bytes + 12, out);
  return writeIPv6Text(a.bytes, out);
}

// ---- members

// A tag as "enterprise:format", quoted: 15 bytes at most.
char* writeQuotedTag(char* p, uint32_t tag) {
  *p++ = '"';
  p = writeDecimal(p, tag >> 12);
  *p++ = ':';
  p = writeDecimal(p, tag & 0xFFF);
  *p++ = '"';
  return p;
}

// Up to 64 bytes copied in at most four overlapping loads and stores; a
// call to memcpy costs more than these copies.
[[gnu::always_inline]] inline char* copyUpTo64(char* out, const char* s, size_t n) {
  if (n >= 16 && n <= 32) {
    char a[16], b[16];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(out, a, 16);
    std::memcpy(out + n - 16, b, 16);
  } else if (n >= 8 && n < 16) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) out[i] = s[i];
  } else {
    char a[16], b[16], c[16], d[16];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + 16, 16);
    std::memcpy(c, s + n - 32, 16);
    std::memcpy(d, s + n - 16, 16);
    std::memcpy(out, a, 16);
    std::memcpy(out + 16, b, 16);
    std::memcpy(out + n - 32, c, 16);
    std::memcpy(out + n - 16, d, 16);
  }
  return out + n;
}

[[gnu::always_inline]] inline char* copyShort(char* out, const char* s, size_t n) {
  if (n > 64) {
    std::memcpy(out, s, n);
    return out + n;
  }
  return copyUpTo64(out, s, n);
}

}  // namespace

JsonFields::JsonFields(OutputBuffer& out)
    : out_(out),
      header_(kHeaderCapacity),
      values_(kValueCapacity),
      line_(kLineCapacity),
      kinds_(new ObjectKind[kMaxObjects]),
      keys_(new KeySeen[kMaxMembers]),
      members_(new Member[kMaxMembers]),
      objects_(new Object[kMaxObjects]) {}

inline char* JsonFields::beginMember(FieldKey key, size_t valueRoom) {
  JsonText& t = inSample_ ? values_ : header_;
  target_ = &t;
  if (!inSample_) headerChanged_ = true;
  const bool comma = inSample_ ? frame_->hasMember : t.size() != 0;
  // The key takes at least key.size() + 4 bytes of room, as when it was
  // written on its own.
  size_t need = comma + key.size() + 3 + valueRoom;
  if (need < key.size() + 4) need = key.size() + 4;
  char* p = t.reserve(need);
  if (!p) return refuseMember(t, key, comma, valueRoom);
  if (comma) *p++ = ',';
  *p++ = '"';
  pendingKey_ = KeySeen{static_cast<uint32_t>(p - t.data()), static_cast<uint32_t>(key.size()), key.hash()};
  p = copyShort(p, key.data(), key.size());
  *p++ = '"';
  *p++ = ':';
  return p;
}

// The text as writing the key and then the value would leave it: the key
// when it fits, and the buffer marked full either way.
char* JsonFields::refuseMember(JsonText& t, std::string_view key, bool comma, size_t valueRoom) {
  if (char* p = t.reserve(key.size() + 4)) {
    if (comma) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p++ = ':';
    t.commit(p);
  }
  t.reserve(valueRoom);
  tracking_ = false;
  return nullptr;
}

inline void JsonFields::endMember(char* end) {
  if (end) target_->commit(end);
  countMember();
}

inline void JsonFields::countMember() {
  if (!inSample_) return;
  if (memberCount_ == kMaxMembers) {
    tooLarge_ = true;
    tracking_ = false;
    return;
  }
  ++memberCount_;
  frame_->hasMember = true;
  if (tracking_) followKey(*frame_, pendingKey_);
}

// The path of nearly every member: in a sample, with room, below the
// limit of members, with a key of at most 64 bytes. Nothing on it is a
// call but the value's writer and the tail calls, so that for most values
// it saves no registers. Everything else goes the way of anyMember.
template <class Write>
inline void JsonFields::writeMember(FieldKey key, size_t valueRoom, Write write) {
  char* p = nullptr;
  if (inSample_ && memberCount_ < kMaxMembers && key.size() <= 64) [[likely]]
    p = values_.tryReserve(frame_->hasMember + key.size() + 3 + valueRoom);
  if (!p) [[unlikely]]
    return anyMember(key, valueRoom, write);
  Frame& f = *frame_;
  *p = ',';
  p += f.hasMember;
  *p++ = '"';
  const auto keyStart = static_cast<uint32_t>(p - values_.data());
  p = copyUpTo64(p, key.data(), key.size());
  p[0] = '"';
  p[1] = ':';
  values_.commit(write(p + 2));
  ++memberCount_;
  f.hasMember = true;
  if (tracking_) followKey(f, KeySeen{keyStart, static_cast<uint32_t>(key.size()), key.hash()});
}

// A member outside a sample (the datagram's), one that does not fit, or
// the one past the limit of members (written, and the sample then
// refused).
template <class Write>
void JsonFields::anyMember(FieldKey key, size_t valueRoom, Write write) {
  if (!inSample_) {
    char* p = beginMember(key, valueRoom);
    endMember(p ? write(p) : nullptr);
    return;
  }
  Frame& f = *frame_;
  const bool comma = f.hasMember;
  char* p = values_.reserve(comma + key.size() + 3 + valueRoom);
  if (!p) {
    refuseMember(values_, key, comma, valueRoom);
    countMember();
    return;
  }
  *p = ',';
  p += comma;
  *p++ = '"';
  const auto keyStart = static_cast<uint32_t>(p - values_.data());
  p = copyShort(p, key.data(), key.size());
  p[0] = '"';
  p[1] = ':';
  values_.commit(write(p + 2));
  if (memberCount_ == kMaxMembers) {
    tooLarge_ = true;
    tracking_ = false;
    return;
  }
  ++memberCount_;
  f.hasMember = true;
  if (tracking_) followKey(f, KeySeen{keyStart, static_cast<uint32_t>(key.size()), key.hash()});
}

// Only a key whose bits are both set already in its object's filter is
// compared with the object's earlier keys, away from this path (a tail
// call, so that the path itself saves no registers).
inline void JsonFields::followKey(Frame& f, KeySeen key) {
  const uint32_t hash = key.hash;
  const uint64_t mask0 = uint64_t{1} << (hash >> 26), mask1 = uint64_t{1} << ((hash >> 20) & 63);
  if ((f.keyFilter[0] & mask0) && (f.keyFilter[1] & mask1)) [[unlikely]]
    return followKnownBits(f, key);
  f.keyFilter[0] |= mask0;
  f.keyFilter[1] |= mask1;
  keys_[keyCount_++] = key;
}

void JsonFields::followKnownBits(Frame& f, KeySeen key) {
  compareKey(f, key);
  if (tracking_) keys_[keyCount_++] = key;
}

bool JsonFields::sameKey(const KeySeen& a, const KeySeen& b) const {
  return a.hash == b.hash && values_.view(a.start, a.start + a.length) == values_.view(b.start, b.start + b.length);
}

// The keys' text is read where it was written, in values_. A small
// object's earlier keys are compared one by one; a large one's are looked
// up in the index, and its filter is then full so that every later key
// comes here to be looked up and indexed.
void JsonFields::compareKey(Frame& f, KeySeen key) {
  bool repeated = false;
  if (f.indexOwner == 0 && keyCount_ - f.firstKey <= kLinearKeys) {
    for (size_t i = f.firstKey; i < keyCount_ && !repeated; ++i) repeated = sameKey(keys_[i], key);
  } else {
    if (f.indexOwner == 0) indexKeys(f);
    KeyIndex::Slot& s = keyIndex_.find(f.indexOwner, key.hash, [&](uint32_t i) { return sameKey(keys_[i], key); });
    // An index out of room cannot tell: the line is gathered, which
    // finds any repeat.
    repeated = !keyIndex_.isFree(s) || !keyIndex_.take(s, f.indexOwner, static_cast<uint32_t>(keyCount_));
  }
  if (repeated) {
    // The line is gathered once it is complete.
    anyRepeats_ = true;
    tracking_ = false;
  }
}

// The object's keys so far, none of them repeated, into the index.
void JsonFields::indexKeys(Frame& f) {
  f.indexOwner = keyIndex_.newOwner();
  for (size_t i = f.firstKey; i < keyCount_; ++i) {
    KeyIndex::Slot& s = keyIndex_.find(f.indexOwner, keys_[i].hash, [](uint32_t) { return false; });
    keyIndex_.take(s, f.indexOwner, static_cast<uint32_t>(i));
  }
  f.keyFilter[0] = f.keyFilter[1] = ~uint64_t{0};
}

void JsonFields::openObject(FieldKey name, uint32_t tag, bool untagged) {
  if (objectCount_ == kMaxObjects || depth_ >= kMaxDepth) {
    tooLarge_ = true;
    tracking_ = false;
    setDepth(depth_ + 1);
    return;
  }
  if (inSample_) {
    char* p = beginMember(name, 1);
    if (p) *p++ = '{';
    endMember(p);
  } else {
    endMember(beginMember(name, 0));
    values_.ch('{');
  }
  pushObject(tag, untagged, false);
}

// The object whose member was just written becomes the current one.
void JsonFields::pushObject(uint32_t tag, bool untagged, bool hasMember) {
  const int index = static_cast<int>(objectCount_++);
  kinds_[index] = ObjectKind{tag, untagged};
  stack_[depth_] = index;
  frames_[depth_] = Frame{hasMember, static_cast<uint32_t>(keyCount_), {0, 0}, 0};
  setDepth(depth_ + 1);
}

void JsonFields::closeObject() {
  if (depth_ <= 1) return;
  values_.ch('}');
  setDepth(depth_ - 1);
  if (tracking_) keyCount_ = frames_[depth_].firstKey;
}

void JsonFields::closeAll() {
  while (depth_ > 1) closeObject();
}

// A string of text this program made, which needs no escaping.
inline void JsonFields::plainMember(FieldKey key, std::string_view value) {
  if (value.size() > 64) [[unlikely]]
    return stringMember(key, value);
  writeMember(key, value.size() + 2, [value](char* p) {
    *p++ = '"';
    p = copyUpTo64(p, value.data(), value.size());
    *p++ = '"';
    return p;
  });
}

// A tag as "enterprise:format", its text kept in a small cache: a few
// tags come again and again.
void JsonFields::tagMember(FieldKey key, uint32_t tag) {
  TagText& t = tagTexts_[(tag * 2654435761u) >> (32 - kTagTextSlots)];
  if (t.length == 0 || t.tag != tag) {
    t.tag = tag;
    t.length = static_cast<uint8_t>(writeQuotedTag(t.text, tag) - t.text);
  }
  writeMember(key, t.length, [&t](char* p) { return copyShort(p, t.text, t.length); });
}

void JsonFields::stringMember(FieldKey key, std::string_view value) {
  writeMember(key, JsonText::quotedRoom(value.size()), [value](char* p) { return JsonText::writeQuoted(p, value); });
}

// ---- datagram, sample and record events

void JsonFields::beginDatagram(const SampleRecord::DatagramHeader& datagram) {
  datagram_ = &datagram;
  inSample_ = false;
  header_.clear();
  headerChanged_ = true;
  writeMember("datagramSourceIP", kIPv6TextRoom + 2, [&datagram](char* p) {
    *p = '"';
    p = writeSenderText(datagram.sourceIP, p + 1);
    *p = '"';
    return p + 1;
  });
  u64("datagramSize", datagram.size);
  if (char* p = beginMember("timestamp", 20)) {
    header_.commit(p);
    header_.micros(datagram.timeMicros);
  }
}

void JsonFields::beginSample(uint32_t tag) {
  inSample_ = true;
  passed_ = false;
  tooLarge_ = false;
  anyRepeats_ = false;
  tracking_ = true;
  // The line begins with the datagram's members, kept from the sample
  // before while they are the same; the sample's follow.
  if (headerChanged_) {
    values_.clear();
    values_.ch('{');
    values_.raw(header_.view());
    sampleStart_ = values_.size();
    headerChanged_ = false;
  } else {
    values_.truncate(sampleStart_);
  }
  memberCount_ = 0;
  keyCount_ = 0;
  objectCount_ = 1;
  kinds_[0] = ObjectKind{0, false};
  stack_[0] = 0;
  // The sample's members follow the datagram's, so they always take a comma.
  frames_[0] = Frame{true, 0, {0, 0}, 0};
  keyIndex_.clear();
  setDepth(1);
  tagMember("sampleType_tag", tag);
}

void JsonFields::endSample() {
  closeAll();
  inSample_ = false;
  if (!passed_) return;
  if (tooLarge_ || values_.overflowed()) {
    datagram_->diagnostics->add("sample too large for a JSON line of %zu bytes: not written\n", kValueCapacity);
    return;
  }
  writeLine();
}

// The opening of a record, `"name":{"tagKey":"tag"`, from the cache of
// recent ones, or null when it would not fit there.
const JsonFields::RecordOpening* JsonFields::recordOpening(FieldKey tagKey, uint32_t tag, FieldKey name) {
  RecordOpening& o = recordOpenings_[recordOpeningSlot(tagKey, tag)];
  if (o.length != 0 && o.tag == tag && o.tagKey.hash() == tagKey.hash() &&
      (o.tagKey.data() == tagKey.data() || o.tagKey.view() == tagKey.view()) && o.name.view() == name.view())
    return &o;
  if (name.size() + tagKey.size() + 8 + 15 > sizeof o.text) return nullptr;
  char* p = o.text;
  *p++ = '"';
  p = copyShort(p, name.data(), name.size());
  std::memcpy(p, "\":{\"", 4);
  p = copyShort(p + 4, tagKey.data(), tagKey.size());
  *p++ = '"';
  *p++ = ':';
  p = writeQuotedTag(p, tag);
  o.tag = tag;
  o.name = name;
  o.tagKey = tagKey;
  o.length = static_cast<uint8_t>(p - o.text);
  return &o;
}

// A record opens with its tag as its first member, both written at once
// from the cached opening. This path is taken when the opening is cached
// for this very key text, there is room, and no limit is near; it makes
// no call but the tail ones and the rare repeat checks. A record's name
// goes with its tag and tag key (one row each), so an opening cached for
// them carries it.
void JsonFields::beginRecord(FieldKey tagKey, uint32_t tag, FieldKey name) {
  const RecordOpening& o = recordOpenings_[recordOpeningSlot(tagKey, tag)];
  char* p = nullptr;
  if (inSample_ && o.length != 0 && o.tag == tag && o.tagKey.data() == tagKey.data() &&
      o.tagKey.size() == tagKey.size() && objectCount_ < kMaxObjects && depth_ < kMaxDepth &&
      memberCount_ + 2 <= kMaxMembers) [[likely]]
    p = values_.tryReserve(1 + sizeof o.text);
  if (!p) [[unlikely]]
    return openRecord(tagKey, tag, name);
  writeRecordOpening(o, tag, p);
}

// Any record: its opening from the cache where it can be, else member by
// member as any other object (outside a sample, with no room, or at a
// limit).
void JsonFields::openRecord(FieldKey tagKey, uint32_t tag, FieldKey name) {
  const RecordOpening* o = inSample_ ? recordOpening(tagKey, tag, name) : nullptr;
  char* p = nullptr;
  if (o && objectCount_ < kMaxObjects && depth_ < kMaxDepth && memberCount_ + 2 <= kMaxMembers)
    p = values_.reserve(1 + sizeof o->text);
  if (!p) {
    openObject(name, tag, false);
    tagMember(tagKey, tag);
    return;
  }
  writeRecordOpening(*o, tag, p);
}

// The cached opening at p, where there is room for all of its text.
inline void JsonFields::writeRecordOpening(const RecordOpening& o, uint32_t tag, char* p) {
  Frame& parent = *frame_;
  *p = ',';
  p += parent.hasMember;
  // The whole of the text buffer, a copy of fixed size; only the opening
  // is kept.
  std::memcpy(p, o.text, sizeof o.text);
  values_.commit(p + o.length);
  memberCount_ += 2;
  parent.hasMember = true;
  // `"name":{"tagKey":`: the two keys' places in values_.
  const auto nameStart = static_cast<uint32_t>(p + 1 - values_.data());
  const auto tagKeyStart = static_cast<uint32_t>(nameStart + o.name.size() + 4);
  if (tracking_) followKey(parent, KeySeen{nameStart, static_cast<uint32_t>(o.name.size()), o.name.hash()});
  pushObject(tag, false, true);
  if (tracking_) followKey(*frame_, KeySeen{tagKeyStart, static_cast<uint32_t>(o.tagKey.size()), o.tagKey.hash()});
}

void JsonFields::endRecord() { closeObject(); }

void JsonFields::beginUntaggedRecord(uint32_t tag, FieldKey name) {
  if (depth_ > 1 && depth_ <= kMaxDepth && kinds_[current()].untagged) closeObject();
  openObject(name, tag, true);
}

// ---- fields

void JsonFields::kind(FieldKey key, std::string_view name) { plainMember(key, name); }

void JsonFields::u32(FieldKey key, uint32_t value) {
  writeMember(key, 20, [value](char* p) { return writeDecimal(p, value); });
}

void JsonFields::i32(FieldKey key, int32_t value) {
  writeMember(key, 20, [value](char* p) { return JsonText::writeSigned(p, value); });
}

void JsonFields::u64(FieldKey key, uint64_t value) {
  writeMember(key, 20, [value](char* p) { return writeDecimal(p, value); });
}

// A value that is not a number or is infinite is left out: JSON has no
// number for it.
void JsonFields::real(FieldKey key, double value, int decimals) {
  if (!std::isfinite(value)) [[unlikely]]
    return;
  writeMember(key, JsonText::fixedRoom(value),
              [value, decimals](char* p) { return JsonText::writeFixed(p, value, decimals); });
}

void JsonFields::str(FieldKey key, const char* value) { strBytes(key, value, std::strlen(value)); }

void JsonFields::strBytes(FieldKey key, const char* value, size_t length) {
  stringMember(key, std::string_view(value, length));
}

// An address of unknown type is left out: the agent gave none.
void JsonFields::address(FieldKey key, const Address& value) {
  if (value.type == kAddressUnknown) [[unlikely]]
    return;
  writeMember(key, kIPv6TextRoom + 2, [&value](char* p) {
    *p++ = '"';
    p = writeShortAddressText(value, p);
    *p++ = '"';
    return p;
  });
}

void JsonFields::mac(FieldKey key, const uint8_t* mac) {
  writeMember(key, 19, [mac](char* p) { return JsonText::writeMacString(p, mac); });
}

void JsonFields::bytes(FieldKey key, const uint8_t* data, uint32_t length) {
  writeMember(key, size_t{length} * 2 + 2,
              [data, length](char* p) { return JsonText::writeHexString(p, data, length); });
}

void JsonFields::sourceId(uint32_t sourceClass, uint32_t sourceIndex) {
  u32("sourceIdClass", sourceClass);
  u32("sourceIdIndex", sourceIndex);
}

void JsonFields::text(FieldKey key, std::string_view value) { stringMember(key, value); }

void JsonFields::hexNumber(FieldKey key, uint32_t value) { u32(key, value); }

void JsonFields::note(std::string_view line) { stringMember("note", line); }

// The port is always the interface field's value, a number; its format,
// when it is not a plain ifIndex, is a key of its own.
void JsonFields::formattedPort(FieldKey key, FieldKey formatKey, std::string_view format, uint32_t value,
                               std::string_view) {
  u32(key, value);
  plainMember(formatKey, format);
}

void JsonFields::numberShownAsWord(FieldKey key, uint32_t value, std::string_view) { u32(key, value); }

void JsonFields::unknownValue(FieldKey) {}

// ---- lists: one member from beginList to endList

void JsonFields::beginList(FieldKey key) {
  if (char* p = beginMember(key, 1)) {
    *p++ = '[';
    target_->commit(p);
  }
  listItems_ = 0;
  listSegments_ = 0;
}

void JsonFields::beginSegment(bool isSet) {
  if (listSegments_++ > 0) values_.ch(',');
  values_.raw(isSet ? "{\"type\":\"set\",\"as\":[" : "{\"type\":\"sequence\",\"as\":[");
  listItems_ = 0;
}

void JsonFields::item(ListItem kind, uint32_t value) {
  JsonText& t = values_;
  if (listItems_++ > 0) t.ch(',');
  switch (kind) {
    case ListItem::number: t.u32(value); break;
    case ListItem::mplsLabel:
      t.raw("{\"label\":");
      t.u32(value >> 12);
      t.raw(",\"exp\":");
      t.u32((value >> 9) & 7);
      t.raw(",\"bottom\":");
      t.u32((value >> 8) & 1);
      t.raw(",\"ttl\":");
      t.u32(value & 0xFF);
      t.ch('}');
      break;
    case ListItem::vlanTag:
      t.raw("{\"tpid\":");
      t.u32(value >> 16);
      t.raw(",\"priority\":");
      t.u32((value >> 13) & 7);
      t.raw(",\"cfi\":");
      t.u32((value >> 12) & 1);
      t.raw(",\"vlan\":");
      t.u32(value & 0xFFF);
      t.ch('}');
      break;
  }
}

void JsonFields::endSegment() { values_.raw("]}"); }

void JsonFields::endList() {
  values_.ch(']');
  countMember();
}

// ---- the samples handed over, and the interface names

void JsonFields::flowSample(const SampleRecord& record) {
  passed_ = true;
  closeAll();
  addInterfaceNames(record);
}

void JsonFields::discardSample(const SampleRecord& record) {
  passed_ = true;
  closeAll();
  addInterfaceNames(record);
}

void JsonFields::counterSample(const SampleRecord& record) {
  passed_ = true;
  names_.learnPortName(record);
}

void JsonFields::addInterfaceNames(const SampleRecord& r) {
  std::string_view input = names_.inputName(r);
  if (!input.empty()) stringMember("input_name", input);
  std::string_view output = names_.outputName(r);
  if (!output.empty()) stringMember("output_name", output);
}

// ---- the line

void JsonFields::writeLine() {
  if (anyRepeats_) {
    writeGatheredLine();
    return;
  }
  // Without a repeated key the members are in values_ as they go out.
  values_.raw("}\n");
  if (values_.overflowed()) {
    datagram_->diagnostics->add("sample too large for a JSON line of %zu bytes: not written\n", kValueCapacity);
    return;
  }
  out_.putLine(values_.view(), datagram_->agent);
}

// ---- the line with repeated keys gathered: the members read back from
// values_, which holds well-formed JSON of this sink's making

size_t JsonFields::skipString(size_t at) const {
  const char* s = values_.data();
  const size_t n = values_.size();
  for (size_t p = at + 1; p < n; ++p) {
    if (s[p] == '\\') {
      ++p;
    } else if (s[p] == '"') {
      return p + 1;
    }
  }
  return n;
}

// A number, null, string, or list (whose objects are values, not records).
size_t JsonFields::skipValue(size_t at) const {
  const char* s = values_.data();
  const size_t n = values_.size();
  if (at >= n) return n;
  if (s[at] == '"') return skipString(at);
  if (s[at] == '[') {
    size_t depth = 0;
    for (size_t p = at; p < n;) {
      const char c = s[p];
      if (c == '"') {
        p = skipString(p);
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return p + 1;
      }
      ++p;
    }
    return n;
  }
  size_t p = at;
  while (p < n && s[p] != ',' && s[p] != '}') ++p;
  return p;
}

// The object's members from `at` up to its closing brace (or the end of
// values_ for the sample's own); returns where they end.
size_t JsonFields::readMembers(int object, size_t at) {
  const char* s = values_.data();
  const size_t n = values_.size();
  size_t p = at;
  while (p < n && s[p] != '}') {
    if (s[p] == ',') ++p;
    const size_t start = p;
    if (p >= n || s[p] != '"') return n;
    p = skipString(p);
    if (p >= n || s[p] != ':') return n;
    ++p;
    if (p < n && s[p] == '{') {
      if (objectCount_ == kMaxObjects) return n;
      const int child = static_cast<int>(objectCount_++);
      newObject(child);
      if (!addMember(object, start, p - start, p, child)) return n;
      p = readMembers(child, p + 1);
      if (p < n) ++p;
    } else {
      const size_t end = skipValue(p);
      if (!addMember(object, start, p - start, end, -1)) return n;
      p = end;
    }
  }
  return p;
}

void JsonFields::newObject(int object) { objects_[object] = Object{-1, -1, keyIndex_.newOwner()}; }

bool JsonFields::addMember(int object, size_t start, size_t keyLength, size_t end, int child) {
  if (memberCount_ == kMaxMembers) return false;
  const int index = static_cast<int>(memberCount_++);
  const std::string_view key = values_.view(start, start + keyLength);
  const uint32_t hash = FieldKey::hashOf(key);
  members_[index] = Member{static_cast<uint32_t>(start),      static_cast<uint32_t>(end), hash,
                           static_cast<uint16_t>(keyLength), static_cast<int16_t>(child), -1, -1, false};
  Object& o = objects_[object];
  // The slot holds the object's last member with the key so far.
  KeyIndex::Slot& s = keyIndex_.find(o.indexOwner, hash, [&](uint32_t i) {
    const Member& m = members_[i];
    return m.keyHash == hash && values_.view(m.start, m.start + m.keyLength) == key;
  });
  if (keyIndex_.isFree(s)) {
    keyIndex_.take(s, o.indexOwner, static_cast<uint32_t>(index));
  } else {
    members_[s.item].nextSame = static_cast<int16_t>(index);
    s.item = static_cast<uint32_t>(index);
  }
  if (o.last >= 0) {
    members_[o.last].next = static_cast<int16_t>(index);
  } else {
    o.first = static_cast<int16_t>(index);
  }
  o.last = static_cast<int16_t>(index);
  return true;
}

void JsonFields::emitValue(const Member& m) {
  line_.raw(values_.view(m.start + m.keyLength, m.end));
  if (m.child < 0) return;
  line_.ch('{');
  emitMembers(m.child);
  line_.ch('}');
}

// The object's members in order. A key that comes more than once keeps
// its first value where it first comes, and all of its values, in order,
// follow in an array under the key with "_all" appended: each key keeps
// one type however often it comes.
void JsonFields::emitMembers(int object) {
  const Object& o = objects_[object];
  bool first = true;
  for (int i = o.first; i >= 0; i = members_[i].next) {
    Member& m = members_[i];
    if (m.emitted) continue;
    if (!first) line_.ch(',');
    first = false;
    line_.raw(values_.view(m.start, m.start + m.keyLength));
    emitValue(m);
    int repeat = m.nextSame;
    if (repeat < 0) continue;
    // `,"key` (the key without its closing quote and colon), `_all":[`.
    line_.ch(',');
    line_.raw(values_.view(m.start, m.start + m.keyLength - 2));
    line_.raw("_all\":[");
    emitValue(m);
    for (; repeat >= 0; repeat = members_[repeat].nextSame) {
      line_.ch(',');
      emitValue(members_[repeat]);
      members_[repeat].emitted = true;
    }
    line_.ch(']');
  }
}

void JsonFields::writeGatheredLine() {
  memberCount_ = 0;
  objectCount_ = 1;
  keyIndex_.clear();
  newObject(0);
  readMembers(0, sampleStart_);
  line_.clear();
  line_.raw(values_.view(0, sampleStart_));
  if (objects_[0].first >= 0) line_.ch(',');
  emitMembers(0);
  line_.raw("}\n");
  if (line_.overflowed()) {
    datagram_->diagnostics->add("sample too large for a JSON line of %zu bytes: not written\n", kLineCapacity);
    return;
  }
  out_.putLine(line_.view(), datagram_->agent);
}
