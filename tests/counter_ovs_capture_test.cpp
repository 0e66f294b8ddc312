// The counter samples of the Open vSwitch capture (examples/
// ovs_rate1_hdr128.pcap) with the blocks it carries beside 0:1 and 0:2:
// the OpenFlow port (0:1004), the port name (0:1005), the agent's
// resources (0:2203, app_resources) and the datapath figures (0:2207).
//
// What the capture holds, read from its bytes with tshark
// (`tshark -r ... -T fields -e udp.payload`, then each 0:1005 block
// "000003ed <length> <name length> <name>" and each 0:1004 block
// "000003ec 0000000c <datapath id> <port>" by hand; tshark 4.0 does not
// decode these blocks itself): one bridge, datapath id 0x0000aac0044b9c41,
// and four interfaces, each in 16 counter samples:
//
//   data source 0:3   port_name br0     OpenFlow port 65534 (OFPP_LOCAL)
//   data source 0:64  port_name sfg-p1  OpenFlow port 2
//   data source 0:66  port_name sfg-p2  OpenFlow port 1
//   data source 0:68  port_name sfg-p3  OpenFlow port 3
//
// and 16 samples of data source 2:1000, the agent itself, with 0:2203 and
// 0:2207.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "kit/harness.h"

namespace {

struct CounterSampleLines {
  std::string sourceId;
  std::vector<std::string> blocks;               // tags in order
  std::map<std::string, std::string> values;     // key -> value (each key once per sample here)
  std::map<std::string, int> keyCount;
};

// The counter samples of a text dump, with their block tags and values.
std::vector<CounterSampleLines> counterSamples(const std::string& out) {
  std::vector<CounterSampleLines> samples;
  std::istringstream lines(out);
  std::string line;
  bool inCounterSample = false;
  CounterSampleLines current;
  while (std::getline(lines, line)) {
    if (line == "startSample ----------------------") {
      current = CounterSampleLines{};
      inCounterSample = false;
      continue;
    }
    if (line == "sampleType COUNTERSSAMPLE") inCounterSample = true;
    if (line == "endSample   ----------------------") {
      if (inCounterSample) samples.push_back(current);
      inCounterSample = false;
      continue;
    }
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "sourceId") current.sourceId = value;
    if (key == "counterBlock_tag") current.blocks.push_back(value);
    current.values[key] = value;
    ++current.keyCount[key];
  }
  return samples;
}

uint64_t number(const CounterSampleLines& s, const std::string& key) {
  auto it = s.values.find(key);
  if (it == s.values.end()) {
    ADD_FAILURE() << "no " << key << " in the sample of " << s.sourceId;
    return 0;
  }
  return std::stoull(it->second);
}

class OvsCapture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new RunResult(runSflowdump({"-r", SFLOWDUMP_EXAMPLES "/ovs_rate1_hdr128.pcap"}));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static RunResult* run_;
};
RunResult* OvsCapture::run_ = nullptr;

TEST_F(OvsCapture, EveryCounterBlockDecodes) {
  EXPECT_EQ(run_->exitCode, 0);
  EXPECT_EQ(run_->err, "pcap version=2.4 snaplen=262144 linktype=1 \n");
  EXPECT_EQ(run_->out.find("skipping unknown counters_sample_element"), std::string::npos);
  EXPECT_EQ(run_->out.find("skipping unknown"), std::string::npos);

  std::map<std::string, int> blocks;
  for (const CounterSampleLines& s : counterSamples(run_->out))
    for (const std::string& tag : s.blocks) ++blocks[tag];
  const std::map<std::string, int> expected = {{"0:1", 64},    {"0:2", 64},    {"0:1004", 64},
                                               {"0:1005", 64}, {"0:2203", 16}, {"0:2207", 16}};
  EXPECT_EQ(blocks, expected);
}

TEST_F(OvsCapture, PortNamesAndOpenFlowPortsAreThoseOfTheBridge) {
  struct Port {
    const char* name;
    uint64_t openflowPort;
  };
  // Written from the capture's bytes (see the top of this file).
  const std::map<std::string, Port> ports = {
      {"0:3", {"br0", 65534}},
      {"0:64", {"sfg-p1", 2}},
      {"0:66", {"sfg-p2", 1}},
      {"0:68", {"sfg-p3", 3}},
  };
  std::map<std::string, int> seen;
  for (const CounterSampleLines& s : counterSamples(run_->out)) {
    if (s.sourceId == "2:1000") continue;
    SCOPED_TRACE(s.sourceId);
    ASSERT_TRUE(ports.count(s.sourceId)) << "unexpected data source";
    const Port& p = ports.at(s.sourceId);
    ++seen[s.sourceId];
    // In the order this agent sends them.
    EXPECT_EQ((std::vector<std::string>{"0:2", "0:1004", "0:1005", "0:1"}), s.blocks);
    EXPECT_EQ(s.values.at("port_name"), p.name);
    EXPECT_EQ(number(s, "openflow_port"), p.openflowPort);
    EXPECT_EQ(number(s, "openflow_datapath_id"), 0x0000AAC0044B9C41ull);
    // The interface the name belongs to is the sample's data source.
    EXPECT_EQ("0:" + s.values.at("ifIndex"), s.sourceId);
    for (const char* key : {"port_name", "openflow_port", "openflow_datapath_id"})
      EXPECT_EQ(s.keyCount.at(key), 1) << key;
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{{"0:3", 16}, {"0:64", 16}, {"0:66", 16}, {"0:68", 16}}));
}

// The agent's own samples: the datapath's hit and miss counts only grow,
// nothing is lost, a flow is installed on a miss (so there are never more
// flows than misses), and the userspace datapath reports its mask figures
// as unknown (all bits set). The agent's CPU times only grow, its memory is
// ru_maxrss in KiB times 1024, and the gauges it leaves undefined are 0.
TEST_F(OvsCapture, DatapathAndResourceCountersArePlausible) {
  std::vector<CounterSampleLines> agent;
  for (const CounterSampleLines& s : counterSamples(run_->out))
    if (s.sourceId == "2:1000") agent.push_back(s);
  ASSERT_EQ(agent.size(), 16u);
  uint64_t hits = 0, misses = 0, userTime = 0, systemTime = 0, memUsed = 0;
  for (const CounterSampleLines& s : agent) {
    SCOPED_TRACE(s.values.at("sampleSequenceNo"));
    EXPECT_EQ((std::vector<std::string>{"0:2203", "0:2207"}), s.blocks);
    EXPECT_GE(number(s, "ovs_dp_hits"), hits);
    EXPECT_GE(number(s, "ovs_dp_misses"), misses);
    hits = number(s, "ovs_dp_hits");
    misses = number(s, "ovs_dp_misses");
    EXPECT_GT(hits + misses, 0u);
    EXPECT_LT(hits + misses, 100000u);
    EXPECT_EQ(number(s, "ovs_dp_lost"), 0u);
    EXPECT_LE(number(s, "ovs_dp_flows"), misses);
    EXPECT_EQ(number(s, "ovs_dp_mask_hits"), 4294967295u);
    EXPECT_EQ(number(s, "ovs_dp_masks"), 4294967295u);

    EXPECT_GE(number(s, "app_user_time"), userTime);
    EXPECT_GE(number(s, "app_system_time"), systemTime);
    EXPECT_GE(number(s, "app_mem_used"), memUsed);
    userTime = number(s, "app_user_time");
    systemTime = number(s, "app_system_time");
    memUsed = number(s, "app_mem_used");
    EXPECT_EQ(memUsed % 1024, 0u);
    EXPECT_GT(memUsed, 1000000u);      // more than 1 MB
    EXPECT_LT(memUsed, 10000000000u);  // less than 10 GB
    for (const char* key : {"app_mem_max", "app_fd_open", "app_fd_max", "app_conn_open", "app_conn_max"})
      EXPECT_EQ(number(s, key), 0u) << key;
  }
  // The first and the last of them, as the capture holds them.
  EXPECT_EQ(agent.front().values.at("ovs_dp_hits"), "6");
  EXPECT_EQ(agent.front().values.at("ovs_dp_misses"), "9");
  EXPECT_EQ(agent.front().values.at("app_mem_used"), "20606976");
  EXPECT_EQ(hits, 131u);
  EXPECT_EQ(misses, 20u);
}

}  // namespace
