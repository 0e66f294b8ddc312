// The flow samples of real agent captures decode completely.
#include <gtest/gtest.h>

#include "kit/harness.h"

namespace {

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct CaptureCase {
  const char* file;
  size_t flowSamples;
  size_t samples;  // flow and counter samples, as the capture notes count them
};

TEST(FlowCaptures, EveryFlowSampleOfRealAgentsDecodes) {
  const CaptureCase cases[] = {
      {"ovs_rate1_hdr128.pcap", 145, 225},
      {"pmacct_veth_vlan_rate2.pcap", 92, 93},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult r = runSflowdump({"-r", std::string(SFLOWDUMP_EXAMPLES) + "/" + c.file});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "pcap version=2.4 snaplen=262144 linktype=1 \n");
    EXPECT_EQ(countOf(r.out, "sampleType FLOWSAMPLE\n"), c.flowSamples);
    EXPECT_EQ(countOf(r.out, "endSample   "), c.samples);
    EXPECT_EQ(countOf(r.out, "skipping unknown flow_sample_element"), 0u);
    EXPECT_EQ(countOf(r.out, "flowSampleType HEADER\n"), c.flowSamples);
    EXPECT_GT(countOf(r.out, "decodedVLAN "), 0u);  // both agents sent 802.1Q frames
  }
}

}  // namespace
