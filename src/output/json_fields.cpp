/*
 * Turns the events of a decoded datagram into JSON lines, one for each sample that is handed over.
 * beginDatagram fills header_, beginSample copies it to the front of values_, and each field is
 * appended there between beginMember and endMember, which logs its offsets in members_ and links
 * it to its object. flowSample, discardSample or counterSample marks the sample as passed, and
 * without that endSample drops it. Where a key repeats, writeLine builds the line again in line_
 * from the logged offsets. The datagram must outlive its last endSample, since datagram_ only
 * points to it.
 */
#include "output/json_fields.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "output/address_text.h"
#include "output/json_record_names.h"

namespace {

constexpr size_t kHeaderCapacity = 1024;
// The line: the datagram's members, the sample's, and the brackets,
// commas and keys of repeated members gathered into arrays.
constexpr size_t kLineCapacity = kHeaderCapacity + 2 * JsonFields::kValueCapacity;

constexpr uint32_t kCounterSampleTags[] = {2, 4};  // compact and expanded
constexpr uint32_t kPortNameBlock = 1005;
constexpr uint32_t kGenericInterfaceBlock = 1;

// Equal keys hash alike; the hash only spares most comparisons of text,
// so a few bytes of the key do.
uint32_t hashKey(std::string_view key) {
  if (key.empty()) return 0;
  // Only the length and the first, middle and last bytes count: for "port_name" these are 9, 'p',
  // '_' and 'e'. Different keys can agree in all four, so a hash match must still be followed by a
  // comparison of the text.
  uint32_t h = static_cast<uint32_t>(key.size()) * 2654435761u;
  h ^= static_cast<uint8_t>(key[0]) * 40503u;
  h ^= static_cast<uint32_t>(static_cast<uint8_t>(key[key.size() / 2])) << 8;
  h ^= static_cast<uint32_t>(static_cast<uint8_t>(key[key.size() - 1])) << 16;
  // Folds high bits into the low ones, because endMember takes its two filter positions from the
  // lowest 16 bits.
  return h ^ (h >> 13);
}

bool isCounterSampleTag(uint32_t tag) {
  for (uint32_t t : kCounterSampleTags)
    if (t == tag) return true;
  return false;
}

// The sender: IPv4-mapped IPv6 senders in dotted decimal. `buf` holds
// kIPv6TextRoom bytes.
std::string_view senderText(const Address& a, char* buf) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char* end;
  if (a.type != kAddressIPv6) {
    end = writeIPv4Text(a.bytes, buf);
  } else if (std::memcmp(a.bytes, kMappedPrefix, 12) == 0) {
    end = writeIPv4Text(a.bytes + 12, buf);
  } else {
    end = writeIPv6Text(a.bytes, buf);
  }
  // The view points into the caller's `buf` and is valid only as long as that is.
  return {buf, static_cast<size_t>(end - buf)};
}

}  // namespace

// The buffers and tables are allocated once and reused: beginSample starts over by resetting the
// counts.
JsonFields::JsonFields(OutputBuffer& out)
    : out_(out),
      header_(kHeaderCapacity),
      values_(kValueCapacity),
      line_(kLineCapacity),
      members_(new Member[kMaxMembers]),
      objects_(new Object[kMaxObjects]) {}

// ---- members

// `,"key":` (no comma before an object's first member; the sample's own
// members follow the datagram's, so they always take one).
JsonText& JsonFields::beginMember(std::string_view key) {
  JsonText& t = inSample_ ? values_ : header_;
  const bool comma = inSample_ ? current() == 0 || objects_[current()].first >= 0 : t.size() != 0;
  pendingHash_ = hashKey(key);
  // The key and four more bytes: the comma, two quotes and the colon.
  char* p = t.reserve(key.size() + 4);
  if (!p) {
    // The member gets an empty key at the end of the text, so the offsets endMember logs stay
    // inside the buffer. The buffer remembers the overflow, and the line is refused later.
    pendingStart_ = t.size();
    pendingKeyLength_ = 0;
    return t;
  }
  if (comma) *p++ = ',';
  // The start lies after the comma: emitMembers sets its own commas, and equal keys must compare
  // equal whether or not a comma came before them.
  pendingStart_ = static_cast<size_t>(p - t.data());
  *p++ = '"';
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '"';
  *p++ = ':';
  t.commit(p);
  // The quotes and the colon count as part of the key, so "vlan": has length 7 and the value
  // begins right behind it.
  pendingKeyLength_ = key.size() + 3;
  return t;
}

void JsonFields::endMember(int owner, int child) {
  // The datagram's members are never logged, since each line takes them over as one block;
  // beginDatagram therefore needs no endMember.
  if (!inSample_) return;
  if (memberCount_ == kMaxMembers) {
    tooLarge_ = true;
    return;
  }
  // Links between members are int16_t with -1 as the end, so kMaxMembers must not exceed 32768.
  int index = static_cast<int>(memberCount_++);
  members_[index] = Member{static_cast<uint32_t>(pendingStart_), static_cast<uint32_t>(values_.size()),
                           pendingHash_,   static_cast<uint16_t>(pendingKeyLength_),
                           static_cast<int16_t>(child), -1, false, false};
  Object& o = objects_[owner];
  // Two bits of the filter per key: only a key whose two bits are both set
  // already is looked for among the object's members.
  const uint32_t bit1 = pendingHash_ & 255, bit2 = (pendingHash_ >> 8) & 255;
  // The filter is 256 bits in four words: position 200 is bit 8 of word 3. It can report a key
  // that is not there, but never misses one that is.
  const uint64_t mask1 = uint64_t{1} << (bit1 & 63), mask2 = uint64_t{1} << (bit2 & 63);
  if ((o.keyFilter[bit1 >> 6] & mask1) && (o.keyFilter[bit2 >> 6] & mask2)) {
    // The search runs before the new member is linked, so it cannot find itself. The mark goes on
    // the first member with the key, where emitMembers gathers the values.
    int earlier = firstWithKey(o, values_.view(pendingStart_, pendingStart_ + pendingKeyLength_), pendingHash_);
    if (earlier >= 0) {
      members_[earlier].repeats = true;
      anyRepeats_ = true;
    }
  }
  o.keyFilter[bit1 >> 6] |= mask1;
  o.keyFilter[bit2 >> 6] |= mask2;
  if (o.last >= 0) {
    members_[o.last].next = static_cast<int16_t>(index);
  } else {
    o.first = static_cast<int16_t>(index);
  }
  o.last = static_cast<int16_t>(index);
}

void JsonFields::openObject(std::string_view name, uint32_t tag, bool untagged) {
  if (objectCount_ == kMaxObjects || depth_ >= kMaxDepth) {
    tooLarge_ = true;
    // The depth grows even though nothing was opened, so that the matching closeObject takes back
    // this level and not the one around it.
    ++depth_;
    return;
  }
  int owner = current();
  int index = static_cast<int>(objectCount_++);
  objects_[index] = Object{-1, -1, tag, untagged, {}};
  beginMember(name);
  // Logged before the brace is written, so the member's own value is empty and its contents are
  // reached through the child index. The owner was read before the push and is the enclosing
  // object.
  endMember(owner, index);
  values_.ch('{');
  stack_[depth_++] = index;
  if (counterSample_ && tag == kGenericInterfaceBlock) sawGenericInterface_ = true;
}

void JsonFields::closeObject() {
  // Level 1 is the sample itself, whose brace writeLine adds. A surplus call, such as endRecord
  // after closeAll, does nothing.
  if (depth_ <= 1) return;
  values_.ch('}');
  --depth_;
}

void JsonFields::closeAll() {
  while (depth_ > 1) closeObject();
}

// A tag as "enterprise:format".
void JsonFields::tagMember(std::string_view key, uint32_t tag) {
  // The tag 4097 is 1 << 12 | 1 and reads "1:1".
  char text[24];
  beginMember(key).plain(std::string_view(text, static_cast<size_t>(writeTagText(tag, text) - text)));
  endMember();
}

void JsonFields::stringMember(std::string_view key, std::string_view value) {
  beginMember(key).quoted(value);
  endMember();
}

// ---- datagram, sample and record events

void JsonFields::beginDatagram(const DatagramPart& datagram) {
  datagram_ = &datagram;
  inSample_ = false;
  header_.clear();
  char text[INET6_ADDRSTRLEN];
  beginMember("datagramSourceIP").plain(senderText(datagram.datagramSourceIP, text));
  beginMember("datagramSize").u64(datagram.datagramSize);
  beginMember("timestamp").micros(datagram.timeMicros);
}

void JsonFields::beginSample(uint32_t tag) {
  // Must be set before tagMember below, or the sample's tag would land in header_ and show up in
  // the lines that follow.
  inSample_ = true;
  counterSample_ = isCounterSampleTag(tag);
  passed_ = false;
  tooLarge_ = false;
  anyRepeats_ = false;
  sawGenericInterface_ = false;
  // Flags and counts hold for one sample only; names_ is left alone, so names learned from counter
  // samples serve later flow samples.
  havePortName_ = false;
  // The line begins with the datagram's members; the sample's follow.
  values_.clear();
  values_.ch('{');
  values_.raw(header_.view());
  // Up to here stand the brace and the datagram's members, which writeLine copies unchanged when
  // it rebuilds a line.
  sampleStart_ = values_.size();
  memberCount_ = 0;
  // Object 0 is the sample itself, so the first record gets index 1.
  objectCount_ = 1;
  objects_[0] = Object{-1, -1, 0, false, {}};
  stack_[0] = 0;
  depth_ = 1;
  tagMember("sampleType_tag", tag);
}

void JsonFields::endSample() {
  closeAll();
  inSample_ = false;
  // A sample that no hand-over call let through leaves no output and no diagnostic.
  if (!passed_) return;
  if (tooLarge_ || values_.overflowed()) {
    datagram_->diagnostics->add("sample too large for a JSON line of %zu bytes: not written\n", kValueCapacity);
    return;
  }
  writeLine();
}

void JsonFields::beginRecord(std::string_view tagKey, uint32_t tag) {
  std::string_view name = tagKey == "counterBlock_tag" ? counterBlockName(tag) : flowRecordName(tag);
  // Several unknown records in one sample share this key and end up in one array, told apart by
  // their tag member.
  openObject(name.empty() ? "unknown_record" : name, tag, false);
  tagMember(tagKey, tag);
}

void JsonFields::endRecord() { closeObject(); }

void JsonFields::beginUntaggedRecord(uint32_t tag) {
  // An untagged record stays open until the next one begins or the sample closes. Beyond kMaxDepth
  // no stack entry was written, so the depth is tested before current() is used.
  if (depth_ > 1 && depth_ <= kMaxDepth && objects_[current()].untagged) closeObject();
  std::string_view name = counterSample_ ? counterBlockName(tag) : flowRecordName(tag);
  openObject(name.empty() ? "unknown_record" : name, tag, true);
}

// ---- fields

void JsonFields::kind(std::string_view key, std::string_view name) { stringMember(key, name); }

void JsonFields::u32(std::string_view key, uint32_t value) {
  beginMember(key).u64(value);
  endMember();
}

void JsonFields::i32(std::string_view key, int32_t value) {
  beginMember(key).i64(value);
  endMember();
}

void JsonFields::u64(std::string_view key, uint64_t value) {
  beginMember(key).u64(value);
  endMember();
}

void JsonFields::real(std::string_view key, double value, int decimals) {
  beginMember(key).fixed(value, decimals);
  endMember();
}

// `value` must be non-null and end in a NUL; strBytes takes text that does not.
void JsonFields::str(std::string_view key, const char* value) { strBytes(key, value, std::strlen(value)); }

void JsonFields::strBytes(std::string_view key, const char* value, size_t length) {
  std::string_view s(value, length);
  // The name is kept as it came, before quoting escapes it, since addInterfaceNames quotes it
  // again on output.
  keepPortName(key, s);
  stringMember(key, s);
}

void JsonFields::address(std::string_view key, const Address& value) {
  char text[INET6_ADDRSTRLEN];
  beginMember(key).plain(std::string_view(text, static_cast<size_t>(writeShortAddressText(value, text) - text)));
  endMember();
}

void JsonFields::mac(std::string_view key, const uint8_t* mac) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Six pairs of digits and five colons, without a NUL.
  char text[17];
  for (int i = 0; i < 6; ++i) {
    text[3 * i] = kHex[mac[i] >> 4];
    text[3 * i + 1] = kHex[mac[i] & 0xF];
    if (i < 5) text[3 * i + 2] = ':';
  }
  beginMember(key).plain(std::string_view(text, sizeof text));
  endMember();
}

void JsonFields::bytes(std::string_view key, const uint8_t* data, uint32_t length) {
  beginMember(key).hexString(data, length);
  endMember();
}

void JsonFields::sourceId(uint32_t sourceClass, uint32_t sourceIndex) {
  u32("sourceIdClass", sourceClass);
  u32("sourceIdIndex", sourceIndex);
}

void JsonFields::text(std::string_view key, std::string_view value) { stringMember(key, value); }

// Written in decimal, as JSON has no hexadecimal numbers.
void JsonFields::hexNumber(std::string_view key, uint32_t value) { u32(key, value); }

void JsonFields::note(std::string_view line) { stringMember("note", line); }

// ---- lists: one member from beginList to endList

void JsonFields::beginList(std::string_view key) {
  // The key's offsets stay pending until endList, so no other member may begin in between.
  // Segments and items write to values_ directly, which confines lists to samples.
  beginMember(key).ch('[');
  listItems_ = 0;
  listSegments_ = 0;
}

void JsonFields::beginSegment(bool isSet) {
  if (listSegments_++ > 0) values_.ch(',');
  values_.raw(isSet ? "{\"type\":\"set\",\"as\":[" : "{\"type\":\"sequence\",\"as\":[");
  // Items are counted anew in each segment, so its first one takes no comma.
  listItems_ = 0;
}

void JsonFields::item(ListItem kind, uint32_t value) {
  JsonText& t = values_;
  if (listItems_++ > 0) t.ch(',');
  switch (kind) {
    case ListItem::number: t.u64(value); break;
    case ListItem::mplsLabel:
      t.raw("{\"label\":");
      // The label is the top 20 bits, then 3, 1 and 8 bits follow: 0x00064140 gives label 100, exp
      // 0, bottom 1 and ttl 64.
      t.u64(value >> 12);
      t.raw(",\"exp\":");
      t.u64((value >> 9) & 7);
      t.raw(",\"bottom\":");
      t.u64((value >> 8) & 1);
      t.raw(",\"ttl\":");
      t.u64(value & 0xFF);
      t.ch('}');
      break;
    case ListItem::vlanTag:
      t.raw("{\"tpid\":");
      // The upper half is the tpid, the lower half splits into 3, 1 and 12 bits: 0x8100A064 gives
      // tpid 33024, priority 5, cfi 0 and vlan 100.
      t.u64(value >> 16);
      t.raw(",\"priority\":");
      t.u64((value >> 13) & 7);
      t.raw(",\"cfi\":");
      t.u64((value >> 12) & 1);
      t.raw(",\"vlan\":");
      t.u64(value & 0xFFF);
      t.ch('}');
      break;
  }
}

void JsonFields::endSegment() { values_.raw("]}"); }

void JsonFields::endList() {
  values_.ch(']');
  endMember();
}

// ---- the samples handed over, and the interface names

void JsonFields::flowSample(const SampleRecord& record) {
  passed_ = true;
  // Interface names belong to the sample, not to a record, so all records must be closed before
  // they are appended.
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
  // Nothing is appended here, so open records can wait for endSample to close them.
  learnPortName(record);
}

void JsonFields::keepPortName(std::string_view key, std::string_view value) {
  if (!inSample_ || !counterSample_ || objects_[current()].tag != kPortNameBlock || key != "port_name") return;
  // A longer name is cut to the size of portName_; a second one in the same sample replaces the
  // first.
  portNameLength_ = value.size() < sizeof portName_ ? value.size() : sizeof portName_;
  std::memcpy(portName_, value.data(), portNameLength_);
  havePortName_ = true;
}

// The port name belongs to the interface of the sample's generic
// interface block or, without one, to the interface the sample's source
// id names.
void JsonFields::learnPortName(const SampleRecord& r) {
  if (!havePortName_) return;
  uint32_t ifIndex = r.ifIndex;
  if (!sawGenericInterface_) {
    // Only a source id of class 0 holds an interface index, so with another class the name has no
    // interface to go to.
    if (r.sourceIdClass != 0) return;
    ifIndex = r.sourceIdIndex;
  }
  names_.learn(r.agent, r.agentSubId, ifIndex, std::string_view(portName_, portNameLength_));
}

void JsonFields::addInterfaceNames(const SampleRecord& r) {
  struct Port {
    const char* key;
    uint32_t format;
    uint32_t index;
  };
  const Port ports[] = {{"input_name", r.inputPortFormat, r.inputPort},
                        {"output_name", r.outputPortFormat, r.outputPort}};
  for (const Port& p : ports) {
    // Only format 0 carries a single interface index; the other formats have no name to look up.
    if (p.format != 0) continue;
    std::string_view name = names_.find(r.agent, r.agentSubId, p.index);
    if (name.empty()) continue;
    beginMember(p.key).quoted(name);
    endMember(0);
  }
}

// ---- the line

// The object's first member with the key, or -1.
int JsonFields::firstWithKey(const Object& o, std::string_view key, uint32_t hash) const {
  for (int i = o.first; i >= 0; i = members_[i].next) {
    const Member& m = members_[i];
    // The hash rules out most members cheaply; the text comparison decides.
    if (m.keyHash == hash && values_.view(m.start, m.start + m.keyLength) == key) return i;
  }
  return -1;
}

// Looks only behind `member`, so repeated calls walk through equal keys in the order they were
// written.
int JsonFields::nextWithKey(int member) const {
  const Member& m = members_[member];
  std::string_view key = values_.view(m.start, m.start + m.keyLength);
  for (int r = m.next; r >= 0; r = members_[r].next) {
    const Member& other = members_[r];
    if (other.keyHash == m.keyHash && values_.view(other.start, other.start + other.keyLength) == key) return r;
  }
  return -1;
}

void JsonFields::emitValue(const Member& m) {
  // For an object this range is empty, and the braces and members below are the whole value.
  line_.raw(values_.view(m.start + m.keyLength, m.end));
  if (m.child < 0) return;
  line_.ch('{');
  emitMembers(m.child);
  line_.ch('}');
}

// The object's members in order, a repeated key's values gathered into an
// array where the key first comes.
void JsonFields::emitMembers(int object) {
  const Object& o = objects_[object];
  bool first = true;
  for (int i = o.first; i >= 0; i = members_[i].next) {
    Member& m = members_[i];
    // Already written in the array of an earlier member with the same key, so it takes no comma
    // either.
    if (m.emitted) continue;
    if (!first) line_.ch(',');
    first = false;
    line_.raw(values_.view(m.start, m.start + m.keyLength));
    // Only marked members pay for a search. Members a=1, b=2, a=3 come out as "a":[1,3],"b":2.
    int repeat = m.repeats ? nextWithKey(i) : -1;
    if (repeat < 0) {
      emitValue(m);
      continue;
    }
    line_.ch('[');
    emitValue(m);
    for (; repeat >= 0; repeat = nextWithKey(repeat)) {
      line_.ch(',');
      emitValue(members_[repeat]);
      members_[repeat].emitted = true;
    }
    line_.ch(']');
  }
}

void JsonFields::writeLine() {
  // The members are in values_ as they go out unless a key repeats, when
  // its values are gathered into an array.
  if (!anyRepeats_) {
    values_.raw("}\n");
    // The closing brace and newline may be what no longer fits, so endSample's earlier check is
    // not enough.
    if (values_.overflowed()) {
      datagram_->diagnostics->add("sample too large for a JSON line of %zu bytes: not written\n", kValueCapacity);
      return;
    }
    out_.putLine(values_.view(), datagram_->agent);
    return;
  }
  line_.clear();
  line_.raw(values_.view(0, sampleStart_));
  // The copied block ends without a comma, and emitMembers puts none before its first member.
  if (objects_[0].first >= 0) line_.ch(',');
  emitMembers(0);
  line_.raw("}\n");
  if (line_.overflowed()) {
    datagram_->diagnostics->add("sample too large for a JSON line of %zu bytes: not written\n", kLineCapacity);
    return;
  }
  out_.putLine(line_.view(), datagram_->agent);
}
