// What the outputs do at start-up: the pcap file header of -t and the
// NetFlow socket of -c/-d, with their failures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kit/harness.h"
#include "kit/pcap.h"

namespace {

std::string emptyCaptureFile() {
  return writeTempFile(PcapWriter(PcapOptions{.linktype = kBareDatagramLinkType}).str());
}

TEST(PcapStreamStart, FileHeaderBytes) {
  RunResult r = runSflowdump({"-t", "-r", emptyCaptureFile()});
  const uint8_t expected[] = {0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                              0xff, 0xff, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(r.out, std::string(expected, expected + sizeof expected));
  EXPECT_EQ(r.exitCode, 0);
}

TEST(PcapStreamStart, FailedHeaderWriteEndsTheProcess) {
  std::string errPath = writeTempFile("", "stderr");
  std::string cmd = std::string("'") + SFLOWDUMP_BINARY + "' -t -r '" + emptyCaptureFile() +
                    "' >/dev/full 2>'" + errPath + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), exitCode(-1));
  std::stringstream err;
  err << std::ifstream(errPath).rdbuf();
  EXPECT_EQ(err.str(), std::string(kPcapBanner) + "failed to write tcpdump header: No space left on device\n");
}

TEST(NetFlowStart, ConnectFailureEndsTheProcess) {
  // A UDP socket may not be connected to the broadcast address without
  // SO_BROADCAST.
  RunResult r = runSflowdump({"-r", emptyCaptureFile(), "-c", "255.255.255.255", "-d", "2055"});
  EXPECT_EQ(r.err, std::string(kPcapBanner) + "connect() to netflow output socket failed\n");
  EXPECT_EQ(r.exitCode, exitCode(-5));
}

}  // namespace
