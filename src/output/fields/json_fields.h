// JSON lines: one object per flow, counter and discarded packet sample,
// each carrying its datagram's fields beside the sample's own. Keys are
// the text dump's keys; each flow record and counter block is an object
// named after the structure (the name its decoder's row hands over). Each key keeps
// one JSON type: a key that comes more than once in one object (repeated
// records, stacked VLAN tags) keeps its first value, and all of its
// values follow in an array under the key with "_all" appended. A port
// is always a number, its format (when not an ifIndex) a key of its own;
// an address of unknown type, a value the agent gives as unknown and a
// float that is not finite are left out.
//
// The sample is written in its line's form as its members arrive, into a
// buffer owned by the sink and reused. Each member's key is checked for
// a repeat in its object as it is written: a small filter of the keys'
// hashes (worked out with the keys, see field_key.h) spares all but a
// few comparisons. When one does repeat (rare: a record twice in a
// sample, stacked VLAN tags), the finished line is read back and written
// again with that key's values gathered. The line goes to the output in
// one putLine call; a sample cut by a decode error, refused by the
// filter, or too large for the buffers writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "decode/field_sink.h"
#include "decode/sample_sink.h"
#include "output/enrich/interface_names.h"
#include "output/fields/json_text.h"
#include "output/fields/key_index.h"
#include "output/transport/output_buffer.h"

class JsonFields final : public FieldSink, public SampleSink {
 public:
  explicit JsonFields(OutputBuffer& out);

  void beginDatagram(const SampleRecord::DatagramHeader& datagram) override;
  void endDatagram(bool) override {}
  void beginSample(uint32_t tag) override;
  void endSample() override;
  void beginRecord(FieldKey tagKey, uint32_t tag, FieldKey name) override;
  void endRecord() override;
  void beginUntaggedRecord(uint32_t tag, FieldKey name) override;

  void kind(FieldKey key, std::string_view name) override;
  void u32(FieldKey key, uint32_t value) override;
  void i32(FieldKey key, int32_t value) override;
  void u64(FieldKey key, uint64_t value) override;
  void real(FieldKey key, double value, int decimals) override;
  void str(FieldKey key, const char* value) override;
  void strBytes(FieldKey key, const char* value, size_t length) override;
  void address(FieldKey key, const Address& value) override;
  void mac(FieldKey key, const uint8_t* mac) override;
  void bytes(FieldKey key, const uint8_t* data, uint32_t length) override;
  void sourceId(uint32_t sourceClass, uint32_t sourceIndex) override;
  void text(FieldKey key, std::string_view value) override;
  void hexNumber(FieldKey key, uint32_t value) override;
  void note(std::string_view line) override;
  void formattedPort(FieldKey key, FieldKey formatKey, std::string_view format, uint32_t value,
                     std::string_view shown) override;
  void numberShownAsWord(FieldKey key, uint32_t value, std::string_view word) override;
  void unknownValue(FieldKey key) override;

  void beginList(FieldKey key) override;
  void beginSegment(bool isSet) override;
  void item(ListItem kind, uint32_t value) override;
  void endSegment() override;
  void endList() override;

  // The decoder hands over each sample decoded whole that the VLAN filter
  // passed: only these get a line.
  void flowSample(const SampleRecord& record) override;
  void counterSample(const SampleRecord& record) override;
  void discardSample(const SampleRecord& record) override;

  static constexpr size_t kValueCapacity = 256 << 10;
  static constexpr size_t kMaxMembers = 4096;
  static constexpr size_t kMaxObjects = 512;
  static constexpr size_t kMaxDepth = 8;
  static_assert(kMaxMembers <= KeyIndex::kCapacity, "every member's key fits the index");

 private:
  // What the events need of an open object, by its depth: whether its
  // next member takes a comma, where its keys begin in keys_, a filter
  // of their hashes (a bit in each word per key), and, once a repeat
  // check has met more than kLinearKeys of its keys, its owner number in
  // keyIndex_ (0: none yet).
  struct Frame {
    bool hasMember;
    uint32_t firstKey;
    uint64_t keyFilter[2];
    uint32_t indexOwner;
  };
  // A member's key as written in values_ (without its quotes), and its
  // hash.
  struct KeySeen {
    uint32_t start;
    uint32_t length;
    uint32_t hash;
  };
  struct ObjectKind {
    uint32_t tag;
    bool untagged;
  };
  // The members read back for a line with repeated keys: `"key":value`
  // in values_ (a record's only `"key":`, its object following).
  struct Member {
    uint32_t start;
    uint32_t end;
    uint32_t keyHash;
    uint16_t keyLength;  // of `"key":`
    int16_t child;       // the record's object, or -1
    int16_t next;        // the object's next member, or -1
    int16_t nextSame;    // the object's next member with the same key, or -1
    bool emitted;
  };
  struct Object {
    int16_t first;
    int16_t last;
    uint32_t indexOwner;  // its keys' owner number in keyIndex_
  };

  // `,"key":` (no comma before an object's first member) with room for
  // `valueRoom` bytes of value after it: where the value goes, or null
  // when it does not fit (the sample is then not written). These are
  // inline in every field's writer: the per-member path is most of the
  // time of a line.
  [[gnu::always_inline]] inline char* beginMember(FieldKey key, size_t valueRoom);
  [[gnu::noinline, gnu::cold]] char* refuseMember(JsonText& t, std::string_view key, bool comma, size_t valueRoom);
  // The value written up to `end` (null: not written).
  [[gnu::always_inline]] inline void endMember(char* end);
  [[gnu::always_inline]] inline void countMember();
  // A whole member: `,"key":` and a value of at most `valueRoom` bytes
  // (at least one), written by write(position) returning its end.
  template <class Write>
  [[gnu::always_inline]] inline void writeMember(FieldKey key, size_t valueRoom, Write write);
  template <class Write>
  [[gnu::noinline, gnu::cold]] void anyMember(FieldKey key, size_t valueRoom, Write write);
  // Takes a member's key into its object's keys: a key the object has
  // already ends the following of keys, and the line is gathered.
  [[gnu::always_inline]] inline void followKey(Frame& f, KeySeen key);
  [[gnu::noinline]] void followKnownBits(Frame& f, KeySeen key);
  void compareKey(Frame& f, KeySeen key);
  void indexKeys(Frame& f);
  bool sameKey(const KeySeen& a, const KeySeen& b) const;
  int current() const { return stack_[(depth_ < kMaxDepth ? depth_ : kMaxDepth) - 1]; }
  void setDepth(size_t depth) {
    depth_ = depth;
    frame_ = &frames_[(depth < kMaxDepth ? depth : kMaxDepth) - 1];
  }
  void openObject(FieldKey name, uint32_t tag, bool untagged);
  // Below the limits of objects and depth (which the caller checks).
  void pushObject(uint32_t tag, bool untagged, bool hasMember);
  struct RecordOpening;
  static size_t recordOpeningSlot(FieldKey tagKey, uint32_t tag) {
    return ((tag ^ tagKey.hash()) * 2654435761u) >> (32 - kRecordOpeningSlots);
  }
  const RecordOpening* recordOpening(FieldKey tagKey, uint32_t tag, FieldKey name);
  [[gnu::noinline]] void openRecord(FieldKey tagKey, uint32_t tag, FieldKey name);
  inline void writeRecordOpening(const RecordOpening& o, uint32_t tag, char* p);
  void tagMember(FieldKey key, uint32_t tag);
  // Inline in kind(), a member of nearly every record.
  [[gnu::always_inline]] inline void plainMember(FieldKey key, std::string_view value);
  void closeObject();
  void closeAll();
  void stringMember(FieldKey key, std::string_view value);
  void addInterfaceNames(const SampleRecord& record);
  void writeLine();
  void writeGatheredLine();
  size_t readMembers(int object, size_t at);
  bool addMember(int object, size_t start, size_t keyLength, size_t end, int child);
  size_t skipString(size_t at) const;
  size_t skipValue(size_t at) const;
  void emitMembers(int object);
  void emitValue(const Member& m);
  void newObject(int object);

  OutputBuffer& out_;
  const SampleRecord::DatagramHeader* datagram_ = nullptr;
  // The datagram's members, `"key":value,...`, copied into every line.
  JsonText header_;
  // The sample's line as it is written, `{` and the datagram's members
  // first.
  JsonText values_;
  // The line with repeated keys gathered.
  JsonText line_;
  JsonText* target_ = nullptr;  // of the member being written
  // The open objects, the sample's own (0) at the bottom: their indices,
  // and their frames.
  int stack_[kMaxDepth] = {};
  Frame frames_[kMaxDepth] = {};
  size_t depth_ = 1;
  Frame* frame_ = &frames_[0];  // the current one
  std::unique_ptr<ObjectKind[]> kinds_;  // by object index
  size_t objectCount_ = 0;
  size_t memberCount_ = 0;
  // The keys of the open objects' members, each object's from its
  // frame's firstKey on.
  std::unique_ptr<KeySeen[]> keys_;
  size_t keyCount_ = 0;
  // The keys of large objects: while a sample is written, by the owner
  // in their frame, keys_'s indices; while a line is gathered, by the
  // owner in their Object, members_'s indices.
  static constexpr size_t kLinearKeys = 32;
  KeyIndex keyIndex_;
  // For the line with repeated keys.
  std::unique_ptr<Member[]> members_;
  std::unique_ptr<Object[]> objects_;
  bool inSample_ = false;
  bool passed_ = false;
  bool tooLarge_ = false;
  bool anyRepeats_ = false;
  // Keys are followed until a repeat is found or the sample cannot be
  // written.
  bool tracking_ = false;
  // The datagram's members changed since they were copied into values_.
  bool headerChanged_ = true;
  size_t sampleStart_ = 0;  // in values_, after "{" and the datagram's members
  // The member being written (a list spans several events).
  KeySeen pendingKey_{};
  uint32_t listItems_ = 0;
  uint32_t listSegments_ = 0;

  // Recent tags' text, quoted: "1048575:4095" at most.
  struct TagText {
    uint32_t tag;
    uint8_t length;  // 0: empty
    char text[15];
  };
  static constexpr int kTagTextSlots = 6;  // log2 of their number
  TagText tagTexts_[1 << kTagTextSlots] = {};
  // Recent records' openings, `"name":{"tagKey":"tag"`.
  struct RecordOpening {
    uint32_t tag;
    uint8_t length;  // 0: empty
    FieldKey name;
    FieldKey tagKey;
    char text[80];
  };
  static constexpr int kRecordOpeningSlots = 5;  // log2 of their number
  RecordOpening recordOpenings_[1 << kRecordOpeningSlots] = {};

  // The interface names learned from the counter samples.
  InterfaceNames names_;
};
