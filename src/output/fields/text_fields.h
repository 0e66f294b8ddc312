// The text dump: one "key value" line per field, framed by lines that
// open and close each datagram and sample.
#pragma once

#include <ctime>

#include "decode/field_sink.h"
#include "output/transport/output_buffer.h"

class TextFields final : public FieldSink {
 public:
  explicit TextFields(OutputBuffer& out) : out_(out) {}

  void beginDatagram(const SampleRecord::DatagramHeader& datagram) override;
  void endDatagram(bool aborted) override;
  void beginSample(uint32_t tag) override;
  void endSample() override;
  void beginRecord(FieldKey tagKey, uint32_t tag, FieldKey name) override;
  void endRecord() override {}

  void kind(FieldKey key, std::string_view name) override;
  void u32(FieldKey key, uint32_t value) override;
  void i32(FieldKey key, int32_t value) override;
  void u64(FieldKey key, uint64_t value) override;
  void real(FieldKey key, double value, int decimals) override;
  void str(FieldKey key, const char* value) override;
  void address(FieldKey key, const Address& value) override;
  void mac(FieldKey key, const uint8_t* mac) override;
  void bytes(FieldKey key, const uint8_t* data, uint32_t length) override;
  void sourceId(uint32_t sourceClass, uint32_t sourceIndex) override;
  void text(FieldKey key, std::string_view value) override;
  void hexNumber(FieldKey key, uint32_t value) override;
  void note(std::string_view line) override;

  void beginList(FieldKey key) override;
  void beginSegment(bool isSet) override;
  void item(ListItem kind, uint32_t value) override;
  void endSegment() override;
  void endList() override;

 private:
  // A line's key and space, with room after them for valueRoom bytes and
  // the newline; endLine takes the end of the value.
  char* beginLine(FieldKey k, size_t valueRoom);
  void endLine(char* end);
  // A whole line of fixed text, its newline included.
  void line(std::string_view text);
  // "KEY enterprise:format".
  void tagLine(FieldKey tagKey, uint32_t tag);
  void captureTime(int64_t seconds);
  const struct tm* localTimeOf(int64_t seconds);

  OutputBuffer& out_;
  // The list being written: segments begun (-1: none) and items in the
  // current segment.
  int listSegment_ = -1;
  uint32_t listItems_ = 0;
  bool inSet_ = false;
  // Consecutive datagrams of a capture mostly share their second, so the
  // last local-time conversion is kept.
  int64_t lastSeconds_ = 0;
  struct tm lastTime_ {};
  bool lastTimeValid_ = false;
};
