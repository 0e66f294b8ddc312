/*
 * Has the seed maker fill a fresh directory, then packs the datagram files into one capture, one
 * record per file, and returns what writeTempFile gives for it.
 */
#include "kit/seeds.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/peers.h"

std::string seedCapture() {
  std::string dir = tempSubdirectory("seeds");
  std::string datagrams = dir + "/datagram", captures = dir + "/capture";
  PeerResult made = runPeer({"/bin/mkdir", "-p", datagrams, captures});
  EXPECT_EQ(made.exitCode, 0);
  PeerResult seeds = runPeer({SFLOWDUMP_SEED_MAKER, datagrams, captures, SFLOWDUMP_EXAMPLES});
  EXPECT_EQ(seeds.exitCode, 0) << seeds.err;
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  size_t count = 0;
  // If the directory cannot be opened, count stays 0 and the check below fails.
  if (DIR* d = opendir(datagrams.c_str())) {
    while (dirent* e = readdir(d)) {
      // Skips "." and ".." too, which readdir also returns.
      if (e->d_name[0] == '.') continue;
      std::string bytes = readFile(datagrams + "/" + e->d_name);
      // Records follow readdir's order, which is not sorted.
      pcap.record(std::vector<uint8_t>(bytes.begin(), bytes.end()), 1700000000);
      ++count;
    }
    closedir(d);
  }
  EXPECT_GT(count, 50u) << "the seed maker wrote too few seeds";
  return writeTempFile(pcap.str(), "seeds.pcap");
}
