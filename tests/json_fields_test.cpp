// The JSON writer's repeated keys, in objects small enough to be searched
// one by one and in objects large enough to be looked up in an index: a
// repeated key keeps its first value where it first comes, all of its
// values follow in an array under KEY_all, and keys of different objects
// are never taken for repeats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode/diagnostics.h"
#include "kit/json.h"
#include "output/fields/json_fields.h"
#include "output/transport/output_buffer.h"

namespace {

// One event of a sample: a number member, or a record opened or closed.
struct Event {
  enum { Number, Open, Close } what;
  std::string key;  // the number's key, or the record's tag key
  uint32_t value;   // the number, or the record's tag
  std::string name = {};  // the record's name
};

std::vector<Event> numbers(const std::string& prefix, uint32_t from, uint32_t to, uint32_t valueBase = 0) {
  std::vector<Event> events;
  for (uint32_t i = from; i < to; ++i) events.push_back({Event::Number, prefix + std::to_string(i), valueBase + i});
  return events;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sample's members after its type tag, in the line that one flow
// sample of these events writes.
std::string sampleMembers(const std::vector<Event>& events) {
  std::string text;
  OutputBuffer out(&text);
  JsonFields json(out);
  Diagnostics diagnostics;
  SampleRecord::DatagramHeader datagram{};
  datagram.diagnostics = &diagnostics;
  json.beginDatagram(datagram);
  json.beginSample(1);
  for (const Event& e : events) {
    const FieldKey key{std::string_view(e.key)};
    if (e.what == Event::Number) json.u32(key, e.value);
    if (e.what == Event::Open) json.beginRecord(key, e.value, FieldKey{std::string_view(e.name)});
    if (e.what == Event::Close) json.endRecord();
  }
  SampleRecord record{};
  json.flowSample(record);
  json.endSample();
  out.flush();
  EXPECT_TRUE(diagnostics.empty()) << diagnostics.text();
  EXPECT_TRUE(parseJson(text).has_value()) << "not one JSON value (a key twice in an object?): " << text;
  const std::string opening = R"("sampleType_tag":"0:1")";
  const size_t at = text.find(opening);
  if (at == std::string::npos || text.size() < at + opening.size() + 2) return "missing: " + text;
  // Without the comma after the tag, and the closing brace and newline.
  return text.substr(at + opening.size() + 1, text.size() - at - opening.size() - 3);
}

std::string members(const std::string& prefix, uint32_t from, uint32_t to) {
  std::string text;
  for (uint32_t i = from; i < to; ++i) {
    if (!text.empty()) text += ',';
    text += '"' + prefix + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text;
}

TEST(JsonRepeatedKeys, GatheredInObjectsOfEverySize) {
  // Record tags 0:1001 (extended_switch) and 0:1002 (extended_router).
  const Event openSwitch{Event::Open, "flowBlock_tag", 1001, "extended_switch"},
      openRouter{Event::Open, "flowBlock_tag", 1002, "extended_router"};
  const Event close{Event::Close, "", 0};
  std::string pairsOf1000;
  for (uint32_t i = 0; i < 1000; ++i)
    pairsOf1000 += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i) + ",\"k" + std::to_string(i) +
                   "_all\":[" + std::to_string(i) + "," + std::to_string(1000 + i) + "]";
  const struct {
    const char* name;
    std::vector<Event> events;
    std::string expected;
  } cases[] = {
      {"a small object's key three times", numbers("k", 0, 3) + numbers("k", 1, 2, 10) + numbers("k", 1, 2, 20),
       R"("k0":0,"k1":1,"k1_all":[1,11,21],"k2":2)"},
      {"40 keys, none repeated", numbers("k", 0, 40), members("k", 0, 40)},
      {"40 keys, the first again after them", numbers("k", 0, 40) + numbers("k", 0, 1, 40),
       R"("k0":0,"k0_all":[0,40],)" + members("k", 1, 40)},
      {"40 keys, the last again after them", numbers("k", 0, 40) + numbers("k", 39, 40, 1),
       members("k", 0, 39) + R"(,"k39":39,"k39_all":[39,40])"},
      {"1000 keys, each again after them", numbers("k", 0, 1000) + numbers("k", 0, 1000, 1000), pairsOf1000},
      {"two records of different names with the same 40 keys, then a repeat in the sample",
       numbers("s", 0, 40) + std::vector<Event>{openSwitch} + numbers("k", 0, 40) +
           std::vector<Event>{close, openRouter} + numbers("k", 0, 40) + std::vector<Event>{close} +
           numbers("s", 5, 6, 100),
       members("s", 0, 5) + R"(,"s5":5,"s5_all":[5,105],)" + members("s", 6, 40) +
           R"(,"extended_switch":{"flowBlock_tag":"0:1001",)" + members("k", 0, 40) +
           R"(},"extended_router":{"flowBlock_tag":"0:1002",)" + members("k", 0, 40) + "}"},
      {"a large record inside a large sample, a repeat in each",
       numbers("s", 0, 40) + std::vector<Event>{openSwitch} + numbers("k", 0, 40) + numbers("k", 39, 40, 1) +
           std::vector<Event>{close} + numbers("s", 0, 1, 100),
       R"("s0":0,"s0_all":[0,100],)" + members("s", 1, 40) + R"(,"extended_switch":{"flowBlock_tag":"0:1001",)" +
           members("k", 0, 39) + R"(,"k39":39,"k39_all":[39,40]})"},
      {"the same record twice, each with 40 keys",
       std::vector<Event>{openSwitch} + numbers("k", 0, 40) + std::vector<Event>{close, openSwitch} +
           numbers("k", 0, 40) + std::vector<Event>{close},
       R"("extended_switch":{"flowBlock_tag":"0:1001",)" + members("k", 0, 40) +
           R"(},"extended_switch_all":[{"flowBlock_tag":"0:1001",)" + members("k", 0, 40) +
           R"(},{"flowBlock_tag":"0:1001",)" + members("k", 0, 40) + "}]"},
      {"the same record twice, a key repeated in the first",
       std::vector<Event>{openSwitch} + numbers("a", 0, 1, 1) + numbers("a", 0, 1, 2) +
           std::vector<Event>{close, openSwitch} + numbers("a", 0, 1, 3) + std::vector<Event>{close},
       R"("extended_switch":{"flowBlock_tag":"0:1001","a0":1,"a0_all":[1,2]},)"
       R"("extended_switch_all":[{"flowBlock_tag":"0:1001","a0":1,"a0_all":[1,2]},{"flowBlock_tag":"0:1001","a0":3}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sampleMembers(c.events), c.expected);
  }
}

}  // namespace
