// -j: the JSON lines of the bundled captures and of the fuzz seeds read by
// jq, Python's json and the schema, each key of one type; the schema's
// keys of one type each; crafted datagrams for escaping and UTF-8, wide
// counters, address text, repeated structures, ports in their formats,
// values left out, a datagram cut short, the VLAN filter, version 4
// records and interface names; and the text dump of the captures walked
// beside the JSON, key by key.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/counter_blocks.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/json.h"
#include "kit/packets.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/seeds.h"
#include "kit/sflow.h"
#include "output/enrich/interface_names.h"

namespace {

// Each test runs the program on bundled captures or on datagrams built here, then reads the
// resulting JSON lines back through several independent readers: the kit's own parser, jq, and
// Python with the schema. KeyTypes and expectOneTypeEach hold output and schema to the same rule,
// one type for each key, the first over real lines and the second over the schema alone. The last
// part turns a sample of the text dump and its JSON line into the same map of keys to values,
// through textSamples and jsonValues, and compares the two maps in both directions. InterfaceNames
// is also driven directly, without the program, to reach its limits. Tests that need an outside
// tool skip themselves when it is missing.
const char* const kCaptures[] = {"ovs_rate1_hdr128.pcap", "pmacct_veth_vlan_rate2.pcap"};

std::string capturePath(const char* name) { return std::string(SFLOWDUMP_EXAMPLES) + "/" + name; }

// Counts newline characters, so a last line without its newline is not counted. Comparing this
// number with that of the parsed lines therefore also shows that the output ends on a complete
// line.
size_t countLines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Reads every line with json.loads and validates it against the schema;
// prints the number of lines.
const char* const kPythonCheck = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
n = 0
for line in open(sys.argv[2], encoding='utf-8'):
    value = json.loads(line)
    for error in validator.iter_errors(value):
        print('line', n + 1, error.message[:300], list(error.path), file=sys.stderr)
        sys.exit(1)
    n += 1
print(n)
)";

// Tries the import in the same interpreter, by its full path, that later runs the schema check.
// Another python3 found through PATH could have different modules installed.
bool havePythonJsonschema() {
  return runPeer({"/usr/bin/python3", "-c", "import jsonschema"}).exitCode == 0;
}

const char* jsonTypeName(Json::Type t) {
  switch (t) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return "boolean";
    case Json::Type::Number: return "number";
    case Json::Type::String: return "string";
    case Json::Type::Array: return "array";
    case Json::Type::Object: return "object";
  }
  return "?";
}

// The JSON type of each key by its path ("a.b", an array's items as
// "a[]"), over many lines: a path seen with two types is reported.
struct KeyTypes {
  std::map<std::string, Json::Type> seen;
  void add(const Json& v, const std::string& path) {
    // emplace leaves an existing entry alone, so the map keeps the first type seen for a path and
    // each later value is compared with that one. The root has the empty path, which also holds
    // all lines to one type.
    auto [at, fresh] = seen.emplace(path, v.type);
    EXPECT_TRUE(fresh || at->second == v.type)
        << path << " is " << jsonTypeName(at->second) << " and " << jsonTypeName(v.type);
    // Members of the root take their bare key, deeper ones a dotted path: {"a":{"b":[1,2]}}
    // records "", "a", "a.b" and "a.b[]".
    for (const auto& [k, m] : v.members) add(m, path.empty() ? k : path + "." + k);
    // All items of an array share one path, so an array that mixes numbers and strings is reported
    // like a key that changes type between lines.
    for (const Json& item : v.items) add(item, path + "[]");
  }
};

TEST(JsonLines, CapturesAndFuzzSeedsParseAndMatchTheSchema) {
  if (!havePeer("jq") || !havePythonJsonschema()) GTEST_SKIP() << "jq or python3-jsonschema missing";
  std::vector<std::string> inputs;
  for (const char* c : kCaptures) inputs.push_back(capturePath(c));
  inputs.push_back(seedCapture());
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    RunResult r = runSflowdump({"-r", input, "-j"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t lines = countLines(r.out);
    // Guards the checks below against passing on empty or nearly empty output, where there would
    // be nothing to disagree about.
    ASSERT_GT(lines, 10u);
    std::vector<Json> parsed = parseJsonLines(r.out);
    EXPECT_EQ(parsed.size(), lines);  // the strict reader: no key twice
    // A fresh KeyTypes for each input: types are compared across the lines of one capture, not
    // between captures.
    KeyTypes types;
    for (const Json& line : parsed) types.add(line, "");
    std::string file = writeTempFile(r.out, "lines.json");
    // The filter prints one compact line for each object and nothing for other values, so an equal
    // line count below means that jq read each line as exactly one object.
    PeerResult jq = runPeer({"jq", "-c", "select(type == \"object\")", file});
    EXPECT_EQ(jq.exitCode, 0) << jq.err;
    EXPECT_EQ(countLines(jq.out), lines);
    // With -c, sys.argv[0] is the option itself, so the schema arrives as sys.argv[1] and the
    // lines as sys.argv[2]. The script stops with exit code 1 at the first error it meets.
    PeerResult py = runPeer({"/usr/bin/python3", "-c", kPythonCheck, SFLOWDUMP_SCHEMA, file});
    EXPECT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out, std::to_string(lines) + "\n");
  }
}

// The JSON types that a schema allows ("integer" counted as "number"),
// through $ref, type, anyOf, oneOf and enum; "any" when it names none.
std::set<std::string> schemaTypes(const Json& root, const Json& schema, int depth = 0) {
  // Ends the recursion when a $ref leads back to itself, directly or through anyOf and oneOf, each
  // step of which adds one to the depth.
  if (depth > 32) return {"any"};
  if (const Json* ref = schema.find("$ref")) {
    const std::string prefix = "#/$defs/";
    // Only references of the form #/$defs/NAME are followed. Another form, or a name that $defs
    // lacks, comes back as a descriptive text in place of a type, so that it shows up in the
    // failure message when there is one.
    if (!ref->str().starts_with(prefix)) return {"unknown $ref " + ref->str()};
    const Json* target = root["$defs"].find(ref->str().substr(prefix.size()));
    if (!target) return {"missing " + ref->str()};
    // The target's types are the whole answer: keywords that stand beside $ref in the same schema
    // are not looked at.
    return schemaTypes(root, *target, depth + 1);
  }
  std::set<std::string> types;
  // Folding integer into number matches the JSON values, which have a single number type. A schema
  // with "type":["integer","number"] thus counts as one type.
  auto add = [&types](const std::string& t) { types.insert(t == "integer" ? "number" : t); };
  if (const Json* t = schema.find("type")) {
    if (t->isString()) add(t->str());
    // "type" is either a string or an array of strings. A string value has no items and an array
    // is not a string, so just one of these two statements adds something.
    for (const Json& item : t->items) add(item.str());
  }
  for (const char* keyword : {"anyOf", "oneOf"})
    if (const Json* alternatives = schema.find(keyword))
      for (const Json& a : alternatives->items) types.merge(schemaTypes(root, a, depth + 1));
  // The enum's values decide only when no other keyword named a type; with "type":"string" beside
  // an enum the type is already known.
  if (const Json* values = schema.find("enum"); values && types.empty())
    for (const Json& v : values->items) add(jsonTypeName(v.type));
  if (types.empty()) types.insert("any");
  return types;
}

// Every property of every object in the schema, and every array's items.
void expectOneTypeEach(const Json& root, const Json& node, const std::string& path) {
  // Checks the properties and items of this node, then descends into all members and array
  // elements, whatever their keyword. That is how schemas under $defs or inside anyOf are reached
  // without a list of the places where a schema may stand.
  if (const Json* properties = node.find("properties")) {
    for (const auto& [key, property] : properties->members) {
      std::set<std::string> types = schemaTypes(root, property);
      std::string names;
      for (const std::string& t : types) names += " " + t;
      EXPECT_EQ(types.size(), 1u) << path << "/" << key << " allows" << names;
    }
  }
  if (const Json* items = node.find("items")) {
    EXPECT_EQ(schemaTypes(root, *items).size(), 1u) << path << "/items";
  }
  for (const auto& [key, member] : node.members) expectOneTypeEach(root, member, path + "/" + key);
  for (size_t i = 0; i < node.items.size(); ++i) expectOneTypeEach(root, node.items[i], path + "/" + std::to_string(i));
}

TEST(JsonSchema, EveryKeyAllowsOneType) {
  std::optional<Json> schema = parseJson(readFile(SFLOWDUMP_SCHEMA));
  ASSERT_TRUE(schema && schema->isObject());
  // An empty or misread schema would satisfy the walk below without a single check, so a minimum
  // number of top-level keys is required first.
  ASSERT_GT((*schema)["properties"].members.size(), 50u);
  expectOneTypeEach(*schema, *schema, "");
}

// A version 5 datagram from an agent whose address is of unknown type.
Xdr datagramOfUnknownAgent(const std::vector<Xdr>& samples) {
  Xdr d;
  // The words are version, agent address type, sub-agent, sequence number, uptime and sample
  // count. No address bytes follow the unknown type, so the sub-agent comes directly after it. The
  // count must equal the number of samples appended.
  d.u32(5).u32(kAddressUnknown).u32(0).u32(1).u32(1000).u32(static_cast<uint32_t>(samples.size()));
  for (const Xdr& s : samples) d.append(s);
  return d;
}

Xdr ethernetSampledHeader(const Bytes& frame) {
  return sampledHeaderRecord(SampledHeaderFields{.header = frame});
}

// Keys whose values have a form of their own: ports in their formats, a
// VLAN stack, repeated records, a jumbogram, values the agent gives as
// unknown, non-finite floats, a version 2 AS path and addresses of
// unknown type. Each line as sFlow v5 and RFC 8259 have it, read back by
// the schema; no key takes two types across them.
TEST(JsonLines, KeysOfOneTypeInCraftedSamples) {
  if (!havePythonJsonschema()) GTEST_SKIP() << "python3-jsonschema missing";
  const MacAddress dst{0x02, 0, 0, 0, 0, 2}, src{0x02, 0, 0, 0, 0, 1};
  const Bytes ipv4 = ipv4Header(IPv4Fields{.protocol = kIpProtocolUdp}, 8);
  const Bytes udp = udpHeader(7, 9, 8);
  // Two tags in wire order, VLAN 100 with priority 5 outside VLAN 200 with priority 0. The case
  // expects decodedVLAN 100 from the outer tag and both values, outermost first, in
  // decodedVLAN_all and decodedPriority_all.
  const Bytes qinq = packetBytes({ethernetTaggedHeader(dst, src, {{.tpid = 0x88a8, .priority = 5, .vlan = 100},
                                                                 {.tpid = 0x8100, .priority = 0, .vlan = 200}},
                                                       0x0800),
                                  ipv4, udp});
  const Bytes oneTag = packetBytes({ethernetTaggedHeader(dst, src, {{.priority = 3, .vlan = 42}}, 0x0800), ipv4, udp});
  const Bytes jumbo =
      packetBytes({ethernetHeader(dst, src, 0x86dd), ipv6Header({.payloadLength = 0, .nextHeader = 59}), Bytes(8, 0)});
  // Bit patterns of 32-bit IEEE floats. 0x3fc00000 has exponent 127, which is 2 to the power 0,
  // and half of the mantissa set, which gives 1.5 and appears as 1.500. JSON has no notation for
  // NaN or infinity, so those two keys must be missing, not null.
  const uint32_t nan = 0x7fc00000, infinity = 0x7f800000, oneAndAHalf = 0x3fc00000;
  // The exact text of extendedSwitchRecord(5, 1, 6, 2). When the record comes twice, this text is
  // expected once under extended_switch and again as the first element of extended_switch_all.
  const std::string aSwitch = R"({"flowBlock_tag":"0:1001","extendedType":"SWITCH","in_vlan":5,"in_priority":1,"out_vlan":6,"out_priority":2})";
  const std::string bSwitch = R"({"flowBlock_tag":"0:1001","extendedType":"SWITCH","in_vlan":7,"in_priority":3,"out_vlan":8,"out_priority":4})";
  // The texts in present are searched in the raw output, so they fix the order of neighbouring
  // keys and the notation as well as the values. In the processor case 1230 must come out as 12.3
  // and 10000 as 100.0, while 0xFFFFFFFF leaves 1m_cpu out. For version 4, output 0x80000003 is
  // port 3 with format "multiple": the top bit is the format and the rest the number.
  const struct {
    const char* name;
    Xdr datagram;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"a plain ifIndex and a drop code",
       datagram({flowSample({.input = 5, .outputFormat = 1, .output = 256}, {})}),
       {R"("inputPort":5,"outputPort":256,"outputPortFormat":"dropCode"})"},
       {"inputPortFormat"}},
      {"format 3 and several interfaces",
       datagram({flowSample({.inputFormat = 3, .input = 7, .outputFormat = 2, .output = 2}, {})}),
       {R"("inputPort":7,"inputPortFormat":"format==3","outputPort":2,"outputPortFormat":"multiple"})"},
       {}},
      {"the largest compact value, and an expanded drop code",
       datagram({flowSample({.outputFormat = 1, .output = 0x3FFFFFFF}, {}),
                 flowSampleExpanded({.inputFormat = 1, .input = 0x12345678, .output = 9}, {})}),
       {R"("outputPort":1073741823,"outputPortFormat":"dropCode"})",
        R"("inputPort":305419896,"inputPortFormat":"dropCode","outputPort":9})"},
       {}},
      {"version 4: several interfaces, more than one, and a plain ifIndex",
       datagram({.version = 4}, {flowSampleV2V4({.input = 1, .output = 0x80000003}, kPacketDataIPv4, ipv4DataBody({}), {}),
                                 flowSampleV2V4({.input = 1, .output = 0x80000000}, kPacketDataIPv4, ipv4DataBody({}), {}),
                                 flowSampleV2V4({.input = 1, .output = 7}, kPacketDataIPv4, ipv4DataBody({}), {})}),
       {R"("inputPort":1,"outputPort":3,"outputPortFormat":"multiple",)",
        R"("inputPort":1,"outputPort":0,"outputPortFormat":"multiple",)", R"("inputPort":1,"outputPort":7,"sampled_ipv4")"},
       {"inputPortFormat"}},
      {"a VLAN stack: the outermost tag, then every tag",
       datagram({flowSample({}, {ethernetSampledHeader(qinq)})}),
       {R"("decodedVLAN":100,"decodedVLAN_all":[100,200],"decodedPriority":5,"decodedPriority_all":[5,0],)"},
       {}},
      {"one VLAN tag", datagram({flowSample({}, {ethernetSampledHeader(oneTag)})}),
       {R"("decodedVLAN":42,"decodedPriority":3,)"}, {"_all"}},
      {"a record twice",
       datagram({flowSample({}, {extendedSwitchRecord(5, 1, 6, 2), extendedSwitchRecord(7, 3, 8, 4)})}),
       {R"("extended_switch":)" + aSwitch + R"(,"extended_switch_all":[)" + aSwitch + "," + bSwitch + "]}"},
       {}},
      {"an IPv6 jumbogram", datagram({flowSample({}, {ethernetSampledHeader(jumbo)})}),
       {R"("IPV6_payloadLen":0,)"}, {}},
      {"a CPU figure the agent gives as unknown",
       datagram({counterSample(1, 0, 1, {fixedCounterBlock(kProcessorLayout, {1230, 0xFFFFFFFF, 10000})})}),
       {R"("processor":{"counterBlock_tag":"0:1001","5s_cpu":12.3,"5m_cpu":100.0,"total_memory_bytes":)"},
       {"1m_cpu"}},
      {"load averages that are not finite",
       datagram({counterSample(1, 0, 1, {fixedCounterBlock(kHostCpuLayout, {nan, oneAndAHalf, infinity})})}),
       {R"("host_cpu":{"counterBlock_tag":"0:2003","cpu_load_five":1.500,)"},
       {"cpu_load_one", "cpu_load_fifteen", "null"}},
      {"a version 2 AS path: one sequence",
       datagram({.version = 2},
                {flowSampleV2V4({}, kPacketDataIPv4, ipv4DataBody({}),
                                {{kExtendedGatewayV2V4, extendedGatewayV2Body(65000, 1, 2, {100, 200, 300})}})}),
       {R"("dst_as_path":[{"type":"sequence","as":[100,200,300]}])"},
       {}},
      {"addresses of unknown type",
       datagramOfUnknownAgent({flowSample({}, {extendedRouterRecord(Xdr().u32(kAddressUnknown), 24, 16),
                                               extendedNatRecord(Xdr().u32(kAddressUnknown), addressIPv4({10, 0, 0, 1}))})}),
       {R"("datagramVersion":5,"agentSubId":0,"packetSequenceNo":1,)",
        R"("extended_router":{"flowBlock_tag":"0:1002","extendedType":"ROUTER","srcSubnetMask":24,"dstSubnetMask":16})",
        R"("extended_nat":{"flowBlock_tag":"0:1007","extendedType":"NAT","nat_dst":"10.0.0.1"})"},
       {"\"agent\"", "nextHop", "nat_src"}},
  };
  std::string all;
  // Shared by all cases on purpose of the rule being tested: a key that is a number in one case
  // and a string in another fails here, even though each line would be valid alone.
  KeyTypes types;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = decodeDatagrams({c.datagram}, {"-j"});
    ASSERT_EQ(r.exitCode, 0);
    // Standard error must hold the banner and nothing more, so a datagram that was only partly
    // decoded cannot pass unnoticed.
    EXPECT_EQ(r.err, kPcapBanner);
    std::vector<Json> lines = parseJsonLines(r.out);
    ASSERT_GE(lines.size(), 1u) << r.out;
    for (const Json& line : lines) types.add(line, "");
    for (const std::string& text : c.present) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const std::string& text : c.absent) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    all += r.out;
  }
  std::string file = writeTempFile(all, "typed.json");
  // One Python run checks the lines of all the cases together. The printed count must equal the
  // number of lines gathered, so none was passed over.
  PeerResult py = runPeer({"/usr/bin/python3", "-c", kPythonCheck, SFLOWDUMP_SCHEMA, file});
  EXPECT_EQ(py.exitCode, 0) << py.err;
  EXPECT_EQ(py.out, std::to_string(countLines(all)) + "\n");
}

// The text dump and -l keep writing an address of unknown type as
// 0.0.0.0, where the JSON lines leave it out.
TEST(JsonLines, AddressOfUnknownTypeStaysInTheTextDumpAndLines) {
  const Xdr d = datagramOfUnknownAgent({flowSample({}, {extendedRouterRecord(Xdr().u32(kAddressUnknown), 24, 16)})});
  RunResult text = decodeDatagrams({d});
  EXPECT_NE(text.out.find("agent 0.0.0.0\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("nextHop 0.0.0.0\n"), std::string::npos) << text.out;
  RunResult lines = decodeDatagrams({d}, {"-l"});
  // In the -l line the agent's address is the second field, right after the record type, so the
  // prefix is enough to check it.
  EXPECT_TRUE(lines.out.starts_with("FLOW,0.0.0.0,")) << lines.out;
  RunResult json = decodeDatagrams({d}, {"-j"});
  std::vector<Json> parsed = parseJsonLines(json.out);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_FALSE(parsed[0].has("agent"));
  EXPECT_FALSE(parsed[0]["extended_router"].has("nextHop"));
}

// ---- crafted datagrams

DatagramHeader agentHeader(uint8_t last, uint32_t sequence = 1) {
  // Only the last byte of the address varies, which makes agentHeader(1) and agentHeader(2) two
  // different agents. Learned interface names belong to one agent, so the name test depends on
  // this.
  DatagramHeader h;
  h.agent = {10, 0, 0, last};
  h.sequence = sequence;
  return h;
}

struct Crafted {
  const char* name;
  std::vector<Xdr> datagrams;
  std::vector<std::string> args;
  // The number of lines is asserted before check is called, so a check may index up to this count
  // without testing the size itself.
  size_t lines;
  // Checks the raw output, the lines parsed and standard error.
  std::function<void(const std::string& out, const std::vector<Json>& lines, const std::string& err)> check;
};

TEST(JsonLines, CraftedCases) {
  // The length of 11 is given because the name has a zero byte in second place; without it the
  // string would end after "a". The bytes cover a quote, a backslash, control characters, DEL and
  // two bytes that are not valid UTF-8.
  const std::string wireName("a\0\"\\\x01\x1f\x7f\x80\xff z", 11);
  const uint64_t max64 = UINT64_MAX;
  // Generic interface fields: ifIndex, networkType, ifSpeed, ifDirection,
  // ifStatus, ifInOctets, ifInUcastPkts, ..., ifOutOctets is the 12th.
  std::vector<uint64_t> wide = {3, 6, max64, 1, 3, max64, UINT32_MAX, 8, 9, 10, 11, 12, max64 - 1};
  FlowSampleFields plain;
  // Input and output VLAN are the same and the sequence number tells the samples apart, so a test
  // can see which of them came through.
  auto vlanSample = [](uint32_t sequence, uint32_t vlan) {
    FlowSampleFields f;
    f.sequence = sequence;
    return flowSample(f, {extendedSwitchRecord(vlan, 0, vlan, 0)});
  };
  // Serves two cases. Cut by 8 bytes, it loses the end of the third sample, and the first two must
  // still be written. With +v 20 only the middle sample may remain.
  Xdr threeSamples = datagram({vlanSample(1, 10), vlanSample(2, 20), vlanSample(3, 30)});
  GatewayFields gateway;
  gateway.myAs = 65000;
  // The AS number 4200000000 is above 2147483647, the largest signed 32-bit value, so it would
  // come out negative if it were handled as signed.
  gateway.path = {{kAsSet, {64500, 64501}}, {kAsSequence, {4200000000u}}};
  gateway.communities = {100, 200};

  const Crafted cases[] = {
      {"escaping of wire bytes",
       {datagram({counterSample(1, 0, 4, {tagged(counterTag::kPortName, Xdr().str(wireName))})})},
       {},
       1,
       [&](const std::string& out, const std::vector<Json>& lines, const std::string&) {
         EXPECT_NE(out.find(R"("port_name":"a\u0000\"\\\u0001\u001f\u007f\udc80\udcff z")"), std::string::npos) << out;
         // A byte of 0x80 or more fails this test whether char is signed, where it is negative, or
         // unsigned, where it is above 0x7e.
         for (char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << int(c);
         EXPECT_EQ(lines[0]["port_name"]["port_name"].str(), wireName);
       }},
      {"64-bit counters at their maximum",
       {datagram({counterSample(1, 0, 3, {fixedCounterBlock(kGenericInterfaceLayout, wide)})})},
       {},
       1,
       [&](const std::string& out, const std::vector<Json>& lines, const std::string&) {
         // Looks at the digits in the text itself. A reader that keeps numbers as doubles is exact
         // only up to 2 to the power 53 and could hide a wrong last digit.
         EXPECT_NE(out.find(R"("ifSpeed":18446744073709551615,)"), std::string::npos) << out;
         EXPECT_NE(out.find(R"("ifInOctets":18446744073709551615,)"), std::string::npos);
         // Here an all-ones 32-bit counter is an ordinary value and is written as 4294967295,
         // unlike the processor's percentages, where the same bits mean unknown and the key is
         // left out.
         EXPECT_NE(out.find(R"("ifInUcastPkts":4294967295,)"), std::string::npos);
         const Json& g = lines[0]["generic_interface"];
         EXPECT_EQ(g["ifOutOctets"].u64(), max64 - 1);
         EXPECT_EQ(g["counterBlock_tag"].str(), "0:1");
         EXPECT_EQ(lines[0]["sampleType_tag"].str(), "0:2");
       }},
      {"IPv6 and MAC text",
       {datagram({flowSample(plain, {ethernetDataRecord(64, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                                                        {0x0a, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, 0x86dd),
                                     ipv6DataRecord(IPv6DataFields{})})})},
       {},
       1,
       [](const std::string&, const std::vector<Json>& lines, const std::string&) {
         const Json& l = lines[0];
         EXPECT_EQ(l["sampled_ethernet"]["ethernet_src"].str(), "00:11:22:33:44:55");
         EXPECT_EQ(l["sampled_ethernet"]["ethernet_dst"].str(), "0a:bb:cc:dd:ee:ff");
         EXPECT_EQ(l["sampled_ipv6"]["srcIP6"].str(), "2001:db8::1");
         EXPECT_EQ(l["sampled_ipv6"]["dstIP6"].str(), "2001:db8::2");
         EXPECT_EQ(l["agent"].str(), "10.0.0.1");
       }},
      {"repeated records in an _all array beside the first, AS path segments, communities and label stacks as arrays",
       {datagram({flowSample(plain, {extendedSwitchRecord(5, 1, 6, 2), extendedGatewayRecord(gateway),
                                     extendedSwitchRecord(7, 3, 8, 4),
                                     extendedMplsRecord(addressIPv4({192, 0, 2, 9}),
                                                        {mplsLabelEntry(16, 1, false, 64), mplsLabelEntry(17, 2, true, 63)},
                                                        {})})})},
       {},
       1,
       [](const std::string&, const std::vector<Json>& lines, const std::string&) {
         EXPECT_EQ(lines[0]["extended_switch"]["in_vlan"].u64(), 5u);
         // The two switch records have a gateway record between them on the wire, so this also
         // shows that repeats are gathered when they are not neighbours.
         const Json& sw = lines[0]["extended_switch_all"];
         ASSERT_TRUE(sw.isArray());
         ASSERT_EQ(sw.items.size(), 2u);
         EXPECT_EQ(sw[0]["in_vlan"].u64(), 5u);
         EXPECT_EQ(sw[1]["out_priority"].u64(), 4u);
         const Json& path = lines[0]["extended_gateway"]["dst_as_path"];
         ASSERT_EQ(path.items.size(), 2u);
         EXPECT_EQ(path[0]["type"].str(), "set");
         EXPECT_EQ(path[0]["as"][1].u64(), 64501u);
         EXPECT_EQ(path[1]["type"].str(), "sequence");
         EXPECT_EQ(path[1]["as"][0].u64(), 4200000000u);
         const Json& communities = lines[0]["extended_gateway"]["BGP_communities"];
         ASSERT_EQ(communities.items.size(), 2u);
         EXPECT_EQ(communities[1].u64(), 200u);
         const Json& stack = lines[0]["extended_mpls"]["mpls_input_stack"];
         ASSERT_EQ(stack.items.size(), 2u);
         EXPECT_EQ(stack[0]["label"].u64(), 16u);
         EXPECT_EQ(stack[0]["exp"].u64(), 1u);
         // The bottom-of-stack flag is written as the number 0 or 1, not as false or true, which
         // keeps the key to one type.
         EXPECT_EQ(stack[0]["bottom"].u64(), 0u);
         EXPECT_EQ(stack[1]["bottom"].u64(), 1u);
         EXPECT_EQ(stack[1]["ttl"].u64(), 63u);
         EXPECT_EQ(lines[0]["extended_mpls"]["mpls_nexthop"].str(), "192.0.2.9");
       }},
      {"repeated blocks whose strings hold JSON's punctuation, gathered in order",
       {datagram({counterSample(1, 0, 4,
                                {tagged(counterTag::kPortName, Xdr().str("a\"b\\c")),
                                 tagged(counterTag::kPortName, Xdr().str("{[x]},:y")),
                                 tagged(counterTag::kPortName, Xdr().str("}"))})})},
       {},
       1,
       [](const std::string& out, const std::vector<Json>& lines, const std::string&) {
         // The names contain braces, brackets, commas, colons, quotes and backslashes. Gathering
         // the repeats must treat these as text: a split at punctuation would break the array. The
         // match also fixes the place of port_name_all, directly after the first block.
         EXPECT_NE(out.find(R"("sourceIdIndex":4,"port_name":{"counterBlock_tag":"0:1005","port_name":"a\"b\\c"},)"
                            R"("port_name_all":[{"counterBlock_tag":"0:1005","port_name":"a\"b\\c"},)"
                            R"({"counterBlock_tag":"0:1005","port_name":"{[x]},:y"},)"
                            R"({"counterBlock_tag":"0:1005","port_name":"}"}]})"),
                   std::string::npos)
             << out;
         ASSERT_EQ(lines[0]["port_name_all"].items.size(), 3u);
         EXPECT_EQ(lines[0]["port_name_all"][1]["port_name"].str(), "{[x]},:y");
       }},
      {"a datagram cut short in its third sample",
       {threeSamples.truncated(threeSamples.size() - 8)},
       {},
       2,
       [](const std::string& out, const std::vector<Json>& lines, const std::string& err) {
         EXPECT_EQ(lines[0]["sampleSequenceNo"].u64(), 1u);
         EXPECT_EQ(lines[1]["sampleSequenceNo"].u64(), 2u);
         EXPECT_EQ(out.back(), '\n');
         // A datagram cut short is reported on standard error while the complete samples before
         // the cut stay in the output, and the exit code checked in the loop below is still 0.
         EXPECT_EQ(err, std::string(kPcapBanner) + "caught exception: 1\n");
       }},
      {"the VLAN filter", {threeSamples}, {"+v", "20"}, 1,
       [](const std::string&, const std::vector<Json>& lines, const std::string&) {
         EXPECT_EQ(lines[0]["extended_switch"]["in_vlan"].u64(), 20u);
       }},
      {"version 4 records named after their version 5 structures",
       {datagram({.version = 4},
                 {flowSampleV2V4(plain, kPacketDataIPv4, ipv4DataBody(IPv4DataFields{.srcPort = 1234, .dstPort = 80}),
                                 {{kExtendedSwitchV2V4, extendedSwitchBody(9, 0, 9, 0)}})})},
       {},
       1,
       [](const std::string&, const std::vector<Json>& lines, const std::string&) {
         const Json& l = lines[0];
         EXPECT_EQ(l["datagramVersion"].u64(), 4u);
         EXPECT_FALSE(l.has("agentSubId"));
         EXPECT_EQ(l["sampled_ipv4"]["srcIP"].str(), "192.0.2.1");
         EXPECT_EQ(l["sampled_ipv4"]["TCPDstPort"].u64(), 80u);
         EXPECT_EQ(l["extended_switch"]["in_vlan"].u64(), 9u);
         // The structure keeps its version 5 name, but the tag key is left out for a version 4
         // record.
         EXPECT_FALSE(l["extended_switch"].has("flowBlock_tag"));
       }},
  };
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("-j");
    RunResult r = decodeDatagrams(c.datagrams, args);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<Json> lines = parseJsonLines(r.out);
    ASSERT_EQ(lines.size(), c.lines) << r.out << r.err;
    // Compared with the parsed count above, this makes sure that each line is ended by its
    // newline.
    ASSERT_EQ(countLines(r.out), c.lines);
    c.check(r.out, lines, r.err);
  }
}

// Port names as an agent sends them: jq gives back the characters of
// valid UTF-8, and Python's "surrogateescape" gives back every byte of
// any name, the invalid ones included.
TEST(JsonLines, WireStringsReadBackByJqAndPython) {
  if (!havePeer("jq") || !havePeer("python3")) GTEST_SKIP() << "jq or python3 missing";
  // The order matters: the first three names are valid UTF-8 and are the ones compared through jq
  // further down; the last two contain bytes that are not.
  const std::vector<std::string> names = {"\xc3\xa9",                   // e acute
                                          "\xe6\x97\xa5\xe6\x9c\xac",   // two CJK characters
                                          "up \xf0\x9f\x98\x80",        // U+1F600
                                          "caf\xe9",                    // Latin-1, not UTF-8
                                          "\xed\xa0\x80 \xc0\xaf \xe2\x82"};  // surrogate, overlong, cut
  std::vector<Xdr> samples;
  for (size_t i = 0; i < names.size(); ++i)
    samples.push_back(counterSample(static_cast<uint32_t>(i + 1), 0, 4, {tagged(counterTag::kPortName, Xdr().str(names[i]))}));
  RunResult r = decodeDatagrams({datagram(samples)}, {"-j"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(countLines(r.out), names.size()) << r.out;
  EXPECT_NE(r.out.find("\"port_name\":\"\xc3\xa9\"}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("port_name":"caf\udce9"})"), std::string::npos) << r.out;
  // An invalid sequence is escaped byte by byte, not as one unit: the three bytes of the encoded
  // surrogate give three escapes, the overlong pair two and the cut sequence two. The spaces
  // between them stay as they are.
  EXPECT_NE(r.out.find(R"("port_name":"\udced\udca0\udc80 \udcc0\udcaf \udce2\udc82"})"), std::string::npos) << r.out;
  std::vector<Json> lines = parseJsonLines(r.out);
  ASSERT_EQ(lines.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lines[i]["port_name"]["port_name"].str(), names[i]) << i;

  const std::string file = writeTempFile(r.out, "names.json");
  PeerResult jq = runPeer({"jq", "-r", ".port_name.port_name", file});
  ASSERT_EQ(jq.exitCode, 0) << jq.err;
  std::vector<std::string> shown;
  // Takes one name for each newline, which works because none of the names contains a newline of
  // its own.
  for (size_t start = 0, end; (end = jq.out.find('\n', start)) != std::string::npos; start = end + 1)
    shown.push_back(jq.out.substr(start, end - start));
  ASSERT_EQ(shown.size(), names.size()) << jq.out;
  // Stops after the valid names. For the other two, jq's text cannot equal the original bytes,
  // which is why Python reads those back below.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(shown[i], names[i]) << i;

  // The surrogateescape handler turns U+DC80 to U+DCFF back into the bytes 0x80 to 0xff. Printing
  // hex keeps the result independent of the encoding of standard output: "caf" and the byte 0xe9
  // come back as 636166e9.
  const char* const recover = R"(
import json, sys
for line in open(sys.argv[1], encoding='utf-8'):
    print(json.loads(line)['port_name']['port_name'].encode('utf-8', 'surrogateescape').hex())
)";
  PeerResult py = runPeer({"python3", "-c", recover, file});
  ASSERT_EQ(py.exitCode, 0) << py.err;
  EXPECT_EQ(py.out, "c3a9\ne697a5e69cac\n757020f09f9880\n636166e9\neda08020c0af20e282\n");
}

// A sample near the line's size limit: URL records of escaped bytes, one
// more byte of text at a time across the limit. Each is either one whole
// line that parses, or no line and the error; both come up.
TEST(JsonLines, SampleAtTheSizeLimitIsWrittenWholeOrNotAtAll) {
  // 199 bytes at six characters each take 1194 characters in the line, so a few hundred input
  // bytes per record are enough to come near 262144.
  const std::string escaped(199, '\xff');  // six bytes each in the line
  const std::string tooLarge = "sample too large for a JSON line of 262144 bytes: not written\n";
  // Both counters must end above zero. If the fixed text of a line grows or shrinks, the whole
  // range may fall on one side of the limit, and then the record counts in the loop below have to
  // be chosen anew.
  size_t written = 0, refused = 0;
  for (size_t records : {202, 203}) {
    for (size_t extra = 0; extra < 150; extra += 2) {
      std::vector<Xdr> urls(records, extendedUrlRecord(1, escaped, "h"));
      // The letter A is not escaped, so each extra byte lengthens the line by exactly one and
      // moves it across the limit in small steps.
      urls.push_back(extendedUrlRecord(1, std::string(extra, 'A'), "h"));
      RunResult r = decodeDatagrams({datagram({flowSample(FlowSampleFields{}, urls)})}, {"-j"});
      ASSERT_EQ(r.exitCode, 0);
      SCOPED_TRACE(std::to_string(records) + " records, " + std::to_string(extra) + " more bytes");
      if (r.out.empty()) {
        // A refused sample leaves no partial line behind: the output is empty, the message is the
        // only addition to the banner, and the run still ends with exit code 0.
        EXPECT_EQ(r.err, std::string(kPcapBanner) + tooLarge);
        ++refused;
        continue;
      }
      ASSERT_EQ(countLines(r.out), 1u);
      // The size includes the newline, so the limit covers the whole line with its end.
      EXPECT_LE(r.out.size(), 262144u);
      std::vector<Json> lines = parseJsonLines(r.out);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["extended_url_all"].items.size(), records + 1);
      ++written;
    }
  }
  EXPECT_GT(written, 0u);
  EXPECT_GT(refused, 0u);
}

// ---- interface names

TEST(JsonLines, FlowLinesNameTheInterfacesThatTheirAgentNamed) {
  FlowSampleFields f;
  f.input = 5;
  f.output = 7;
  FlowSampleFields discardPort = f;
  discardPort.outputFormat = 1;  // a drop code, not an interface
  std::vector<uint64_t> ifIndex5 = {5};
  // The order is part of the test: names are learned as counter samples are read, so they must
  // come before the flow samples that use them. The name eth5 belongs to ifIndex 5 of the block
  // beside it, not to the sample's source index 99. Two counter lines come first, so the flow
  // lines are at index 2 to 4.
  std::vector<Xdr> datagrams = {
      // Agent 1 names interface 5 beside its generic interface block, and
      // interface 7 by the sample's source id.
      datagram(agentHeader(1), {counterSample(1, 0, 99, {fixedCounterBlock(kGenericInterfaceLayout, ifIndex5),
                                                         tagged(counterTag::kPortName, Xdr().str("eth5"))}),
                                counterSample(2, 0, 7, {tagged(counterTag::kPortName, Xdr().str("uplink \"7\""))})}),
      datagram(agentHeader(1, 2), {flowSample(f, {}), flowSample(discardPort, {})}),
      // Agent 2 named nothing.
      datagram(agentHeader(2), {flowSample(f, {})}),
  };
  RunResult r = decodeDatagrams(datagrams, {"-j"});
  std::vector<Json> lines = parseJsonLines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[2]["input_name"].str(), "eth5");
  EXPECT_EQ(lines[2]["output_name"].str(), "uplink \"7\"");
  EXPECT_EQ(lines[3]["input_name"].str(), "eth5");
  // Same number 7 as in the line before, but here it is a drop code, so the name of interface 7
  // must not be attached to it.
  EXPECT_FALSE(lines[3].has("output_name"));
  EXPECT_EQ(lines[4]["agent"].str(), "10.0.0.2");
  EXPECT_FALSE(lines[4].has("input_name"));
  EXPECT_FALSE(lines[4].has("output_name"));
}

// "prefix" and the number, without std::string's operator+ (which GCC 12
// warns about wrongly at -O2).
std::string numbered(const char* prefix, size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%zu", prefix, n);
  return text;
}

TEST(InterfaceNames, BoundedPerAgentAndInAgents) {
  InterfaceNames names;
  // Spreads n over the last two address bytes, so the addresses are distinct for n below 65536;
  // agent(258) is 10.0.1.2.
  auto agent = [](uint32_t n) {
    Address a{kAddressIPv4, {}};
    a.bytes[0] = 10;
    a.bytes[2] = static_cast<uint8_t>(n >> 8);
    a.bytes[3] = static_cast<uint8_t>(n);
    return a;
  };
  // One agent: a long name is cut; more interfaces than it may keep: the
  // first ones stay, and a renamed one takes its new name.
  names.learn(agent(0), 0, 1, std::string(200, 'x'));
  EXPECT_EQ(names.find(agent(0), 0, 1), std::string(InterfaceNames::kNameBytes, 'x'));
  // Interface 1 already holds one place, so the numbers 1001 up to 1000 + kNamesPerAgent - 1 fill
  // the rest and the last ten calls find the agent full.
  for (size_t i = 1; i < InterfaceNames::kNamesPerAgent + 10; ++i) names.learn(agent(0), 0, 1000 + i, numbered("if", i));
  // Interface 1001 is already kept, so a new name for it is accepted although no place is free.
  names.learn(agent(0), 0, 1001, "renamed");
  EXPECT_EQ(names.find(agent(0), 0, 1001), "renamed");
  // The last interface that still fits and, in the check after it, the first that does not; a
  // limit that is off by one fails one of the two.
  EXPECT_EQ(names.find(agent(0), 0, 1000 + InterfaceNames::kNamesPerAgent - 1),
            numbered("if", InterfaceNames::kNamesPerAgent - 1));
  EXPECT_EQ(names.find(agent(0), 0, 1000 + InterfaceNames::kNamesPerAgent), "");
  EXPECT_EQ(names.find(agent(0), 1, 1001), "") << "a sub-agent is an agent of its own";
  // More agents than it keeps: the oldest gives way.
  for (uint32_t n = 1; n <= InterfaceNames::kAgents; ++n) names.learn(agent(n), 0, 1, numbered("a", n));
  EXPECT_EQ(names.find(agent(0), 0, 1001), "");
  EXPECT_EQ(names.find(agent(1), 0, 1), "a1");
  EXPECT_EQ(names.find(agent(InterfaceNames::kAgents), 0, 1), numbered("a", InterfaceNames::kAgents));
}

// ---- the text dump beside the JSON

using Values = std::map<std::string, std::vector<std::string>>;

// Splits at the first space only, so a value may contain spaces: "outputPort dropCode 256" is the
// key outputPort with the value "dropCode 256". A line without a space is a key with an empty
// value. Repeated keys collect their values in order.
void addLine(Values& v, const std::string& line) {
  size_t space = line.find(' ');
  if (space == std::string::npos) {
    v[line].push_back("");
    return;
  }
  v[line.substr(0, space)].push_back(line.substr(space + 1));
}

// Each sample of the text dump as its key/value lines with those of its
// datagram's header.
std::vector<Values> textSamples(const std::string& dump) {
  std::vector<Values> samples;
  std::vector<std::string> header;
  // Points into the samples vector, whose elements may move when it grows, so it is set again
  // after each emplace_back. Null means that the current line is outside a sample.
  Values* sample = nullptr;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    std::string line = dump.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line.rfind("startDatagram ", 0) == 0) {
      header.clear();
      sample = nullptr;
    } else if (line.rfind("startSample ", 0) == 0) {
      samples.emplace_back();
      sample = &samples.back();
      // The header's lines are copied into each sample of the datagram, because a JSON line
      // repeats the datagram's values for each sample.
      for (const std::string& h : header) addLine(*sample, h);
    } else if (line.rfind("endSample ", 0) == 0) {
      sample = nullptr;
    } else if (line.rfind("endDatagram ", 0) == 0) {
    } else if (sample) {
      addLine(*sample, line);
    } else {
      header.push_back(line);
    }
  }
  return samples;
}

// The JSON line's members, record objects and arrays opened, as values
// in the JSON's text; a note is a line of its own. A key that comes more
// than once has its values in KEY_all, the first of them also in KEY.
void jsonValues(const std::string& key, const Json& v, Values& out) {
  switch (v.type) {
    case Json::Type::Object:
      for (const auto& [k, m] : v.members) {
        // KEY is skipped when KEY_all exists, since its value is also the first one there and
        // would be counted twice. From decodedVLAN 100 and decodedVLAN_all [100,200] the result is
        // decodedVLAN with 100 and 200, as in the text dump.
        if (v.has(k + "_all")) continue;
        // The suffix is cut off only when the bare key stands beside it, so a key that merely
        // happens to end in _all keeps its name. The test of the ending comes first, which makes
        // the subtraction of 4 valid.
        const bool all = k.ends_with("_all") && v.has(k.substr(0, k.size() - 4));
        jsonValues(all ? k.substr(0, k.size() - 4) : k, m, out);
      }
      break;
    case Json::Type::Array:
      // Items keep the array's key, and members of an object use their own key without the
      // parent's, so nesting disappears and only the order of the values remains.
      for (const Json& item : v.items) jsonValues(key, item, out);
      break;
    default:
      if (key == "note") {
        // A note's text is itself a key and a value, as on its line in the text dump, so it is
        // split the same way.
        addLine(out, v.text);
      } else {
        out[key].push_back(v.text);
      }
  }
}

std::string withoutDashes(std::string s) {
  std::string r;
  for (char c : s)
    if (c != '-' && c != ':') r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The text dump's value and the JSON's denote the same: equal, or the
// same address, MAC, bytes or number in the other's notation.
bool sameValue(const std::string& text, const std::string& json) {
  if (text == json) return true;
  uint8_t a[16], b[16];
  // Compares the 16 address bytes, so a shortened and a written-out form of the same IPv6 address
  // are equal.
  if (inet_pton(AF_INET6, text.c_str(), a) == 1 && inet_pton(AF_INET6, json.c_str(), b) == 1)
    return std::memcmp(a, b, 16) == 0;
  // The text dump's hexadecimal values are plain decimal numbers in JSON: 0x0800 is equal to 2048.
  if (text.rfind("0x", 0) == 0) return std::to_string(std::stoull(text, nullptr, 16)) == json;
  // Brings both to lower case without separators: 001122AABBCC and 00:11:22:aa:bb:cc become the
  // same text.
  return withoutDashes(text) == json || withoutDashes(text) == withoutDashes(json);
}

TEST(JsonLines, SameValuesAsTheTextDumpKeyByKey) {
  for (const char* capture : kCaptures) {
    SCOPED_TRACE(capture);
    RunResult text = runSflowdump({"-r", capturePath(capture)});
    RunResult json = runSflowdump({"-r", capturePath(capture), "-j"});
    ASSERT_EQ(text.exitCode, 0);
    ASSERT_EQ(json.exitCode, 0);
    std::vector<Values> dump = textSamples(text.out);
    std::vector<Json> lines = parseJsonLines(json.out);
    // Samples are paired by position below, so both outputs must hold the same number of them in
    // the same order.
    ASSERT_EQ(dump.size(), lines.size());
    ASSERT_GT(lines.size(), 10u);
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("sample " + std::to_string(i + 1));
      Values fromJson;
      jsonValues("", lines[i], fromJson);
      Values& fromText = dump[i];
      // The JSON's own: the source id in two numbers, the capture time
      // in seconds and microseconds; the text dump's clock lines.
      ASSERT_EQ(fromText["sourceId"].size(), 1u);
      // The text has both numbers in one value: "0:4" stands for class 0 and index 4.
      EXPECT_EQ(fromText["sourceId"][0], fromJson["sourceIdClass"].at(0) + ":" + fromJson["sourceIdIndex"].at(0));
      // Looking up a key with [] adds an empty entry when it is missing. The key is erased further
      // down in either case, so the entry does not count as a difference.
      if (!fromText["pcapTimestamp"].empty()) {
        std::tm tm{};
        ASSERT_NE(strptime(fromText["pcapTimestamp"][0].c_str(), "%a %b %d %H:%M:%S %Y", &tm), nullptr);
        std::string seconds = fromJson["timestamp"].at(0).substr(0, fromJson["timestamp"][0].find('.'));
        // timegm takes the time as UTC, so the two agree only when the dump's clock is written in
        // UTC. The text has whole seconds, which is why the JSON's fraction is cut off first.
        EXPECT_EQ(seconds, std::to_string(timegm(&tm)));
      }
      // A port in a format of its own: the text's "WORD N" is the
      // JSON's number N and its format's word.
      for (std::string port : {"inputPort", "outputPort"}) {
        if (!fromJson.count(port + "Format")) continue;
        ASSERT_EQ(fromJson[port].size(), 1u);
        // The number 256 with the format dropCode becomes "dropCode 256", the form in the text
        // dump. The format key is then erased, because the text has no line for it.
        fromJson[port][0] = fromJson[port + "Format"].at(0) + " " + fromJson[port][0];
        fromJson.erase(port + "Format");
      }
      for (const char* key : {"sourceId", "pcapTimestamp", "unixSecondsUTC"}) fromText.erase(key);
      for (const char* key : {"sourceIdClass", "sourceIdIndex", "timestamp", "input_name", "output_name"})
        fromJson.erase(key);
      for (const auto& [key, values] : fromText) {
        // Asserted before the lookup with [], which would otherwise add the missing key and hide
        // it from this message.
        ASSERT_TRUE(fromJson.count(key)) << "the JSON lacks " << key;
        const std::vector<std::string>& other = fromJson[key];
        ASSERT_EQ(values.size(), other.size()) << key;
        for (size_t v = 0; v < values.size(); ++v)
          EXPECT_TRUE(sameValue(values[v], other[v])) << key << ": " << values[v] << " vs " << other[v];
      }
      // The opposite direction: the loop above finds keys that the JSON lacks, this one finds keys
      // that only the JSON has.
      for (const auto& entry : fromJson) EXPECT_TRUE(fromText.count(entry.first)) << "the text lacks " << entry.first;
    }
  }
}

}  // namespace
