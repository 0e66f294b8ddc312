// Decode-error reports of live traffic: at most 20 a second are written,
// then one line a second counts the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run/report_limiter.h"
#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

constexpr int64_t kSecond = 1000000;

// What the limiter wrote into a temporary file.
std::string written(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

std::string repeated(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

TEST(ReportLimiter, TwentyReportsASecondThenACount) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ReportLimiter limiter(f);
  const int64_t start = 5 * kSecond;
  // 50 reports within the first second, 3 within the next, then silence.
  for (int i = 0; i < 50; ++i) limiter.report("bad\ncaught exception: 2\n", start + i * 1000);
  for (int i = 0; i < 3; ++i) limiter.report("late\n", start + kSecond + i);
  limiter.tick(start + 3 * kSecond);
  EXPECT_EQ(written(f), repeated("bad\ncaught exception: 2\n", 20) +
                            "30 more decode error reports suppressed in the last second\n" + repeated("late\n", 3));
  EXPECT_EQ(limiter.suppressedTotal(), 30u);
  std::fclose(f);
}

TEST(ReportLimiter, TheCountComesOutWhenTheFloodStops) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ReportLimiter limiter(f);
  for (int i = 0; i < 21; ++i) limiter.report("x\n", kSecond + i);
  limiter.tick(kSecond + kSecond / 2);  // the second is not over: nothing yet
  EXPECT_EQ(written(f), repeated("x\n", 20));
  limiter.tick(2 * kSecond + 1);
  EXPECT_EQ(written(f), repeated("x\n", 20) + "1 more decode error reports suppressed in the last second\n");
  std::fclose(f);
}

// A count of reports at once takes what is left of the second's share;
// the end of the run tells what the unfinished second held back.
TEST(ReportLimiter, RepeatedReportsShareTheSecondAndFinishTellsTheRest) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ReportLimiter limiter(f);
  limiter.report("one\n", kSecond);
  limiter.reportRepeated("empty\n", 0, kSecond + 1);
  limiter.reportRepeated("empty\n", 25, kSecond + 2);
  limiter.reportRepeated("empty\n", 4, 2 * kSecond + 10);
  limiter.reportRepeated("empty\n", 30, 2 * kSecond + 20);
  limiter.finish();
  limiter.finish();  // nothing more held back
  EXPECT_EQ(written(f), "one\n" + repeated("empty\n", 19) +
                            "6 more decode error reports suppressed in the last second\n" + repeated("empty\n", 20) +
                            "14 more decode error reports suppressed in the last second\n");
  EXPECT_EQ(limiter.suppressedTotal(), 20u);
  std::fclose(f);
}

// Live: a burst of undecodable datagrams writes at most 20 hex dumps.
TEST(ReportLimiter, ReceiveModeHoldsBackAFlood) {
  int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port), "-l"});
  // A good datagram until its FLOW line shows that the socket is open.
  const std::vector<uint8_t> good = datagram({flowSample({}, {})}).data();
  ASSERT_TRUE(eventually([&] {
    sendUdp(port, good);
    return run.currentOutput().find("FLOW,") != std::string::npos;
  }));
  const std::vector<uint8_t> bad = {0, 0, 0, 9, 0, 0, 0, 1, 10, 0, 0, 1};  // datagram version 9
  for (int i = 0; i < 300; ++i) sendUdp(port, bad);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RunResult r = run.stop();
  size_t reports = 0;
  for (size_t at = 0; (at = r.err.find("unexpected datagram version number", at)) != std::string::npos; ++at) ++reports;
  EXPECT_GE(reports, 1u) << r.err;
  EXPECT_LE(reports, 2 * ReportLimiter::kReportsPerSecond) << r.err;
}

}  // namespace
