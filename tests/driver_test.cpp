// The datagram driver: header lines, the sample walk and its failures.
#include <gtest/gtest.h>

#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

const char* const kEnd = "endDatagram   =================================\n";

TEST(Driver, ZeroSamplesPrintsHeaderAndIgnoresTrailingBytes) {
  Xdr d = datagram({});
  d.u32(0xDEADBEEF);
  RunResult r = decodeDatagrams({d});
  EXPECT_EQ(r.out, datagramPrologue(32, 5, "10.0.0.1", 0, 1, 1000, 0) + kEnd);
  EXPECT_EQ(r.err, kPcapBanner);
  EXPECT_EQ(r.exitCode, 0);
}
}  // namespace
