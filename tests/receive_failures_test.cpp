// Empty datagrams in a live run: counted in the statistics and reported
// within the report limit, by a thread other than the one that drains the
// sockets, which goes on while standard error is blocked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "kit/harness.h"
#include "kit/sflow.h"
#include "run/report_limiter.h"

namespace {

const std::string kEmptyReport = "recvfrom() failed, empty datagram\n";

// The number after "KEY=" in the process line.
uint64_t processKey(const std::string& err, const std::string& key) {
  size_t line = err.find("stats datagrams=");
  if (line == std::string::npos) return ~uint64_t{0};
  size_t at = key == "datagrams" ? line : err.find(" " + key + "=", line);
  if (at == std::string::npos || at > err.find('\n', line)) return ~uint64_t{0};
  return std::stoull(err.substr(err.find('=', at) + 1));
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The empty-datagram reports written and held back: the reports between
// two "suppressed" lines never exceed a second's share. Returns written +
// held back; *ok false when a share is exceeded.
uint64_t emptyReportsAccounted(const std::string& err, bool* ok) {
  const std::string suppressed = " more decode error reports suppressed in the last second";
  uint64_t total = 0, sinceCount = 0;
  *ok = true;
  for (size_t at = 0, end; at < err.size(); at = end + 1) {
    end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at + 1);
    if (line == kEmptyReport) {
      ++total;
      if (++sinceCount > ReportLimiter::kReportsPerSecond) *ok = false;
    } else if (line.find(suppressed) != std::string::npos) {
      total += std::stoull(line);
      sinceCount = 0;
    }
  }
  return total;
}

void sendEmptyDatagrams(int port, int count) {
  for (int i = 0; i < count; ++i) {
    sendUdp(port, {});
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // within the socket buffer
  }
}

// A flood of empty datagrams, decoded with one worker or four, or only
// forwarded: each is a received, undecodable datagram, and the reports
// written and held back add up to the flood.
TEST(ReceiveFailures, EmptyDatagramsAreCountedAndReportedWithinTheLimit) {
  const int kEmpty = 700;
  UdpReceiver target;
  const std::string forwardTo = "127.0.0.1/" + std::to_string(target.port());
  const std::vector<std::vector<std::string>> modes = {{"-w", "1"}, {"-w", "4"}, {"-f", forwardTo}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(testing::PrintToString(mode));
    const bool forwards = mode[0] == "-f";
    int port = freeUdpPort();
    std::vector<std::string> args = {"-p", std::to_string(port), "-S"};
    args.insert(args.end(), mode.begin(), mode.end());
    BackgroundRun run(args);
    const std::vector<uint8_t> probe = datagram(DatagramHeader{5, {10, 9, 9, 9}, 0, 1, 1}, {}).data();
    const std::vector<uint8_t> marker = datagram(DatagramHeader{5, {10, 0, 0, 7}, 0, 1, 1}, {}).data();
    // Seen: decoded, or forwarded to the target.
    auto seen = [&](const std::vector<uint8_t>& d, const std::string& agent) {
      if (!forwards) return run.currentOutput().find("agent " + agent + "\n") != std::string::npos;
      for (std::vector<uint8_t> got; !(got = target.receive(std::chrono::milliseconds(50))).empty();)
        if (got == d) return true;
      return false;
    };
    ASSERT_TRUE(eventually([&] {
      sendUdp(port, probe);
      return seen(probe, "10.9.9.9");
    }));
    sendEmptyDatagrams(port, kEmpty);
    // One sender, so one socket: the marker comes after every empty one.
    sendUdp(port, marker);
    ASSERT_TRUE(eventually([&] { return seen(marker, "10.0.0.7"); }));
    RunResult r = run.stop();
    EXPECT_EQ(r.exitCode, 0);
    bool withinShare = false;
    EXPECT_EQ(emptyReportsAccounted(r.err, &withinShare), uint64_t{kEmpty}) << r.err;
    EXPECT_TRUE(withinShare) << r.err;
    const uint64_t decoded = occurrences(r.out, "startDatagram ");
    EXPECT_EQ(processKey(r.err, "datagrams"), decoded + processKey(r.err, "forwarded") + kEmpty) << r.err;
    EXPECT_EQ(processKey(r.err, "undecodable"), uint64_t{kEmpty}) << r.err;
    EXPECT_EQ(processKey(r.err, "kernel_drops"), 0u) << r.err;
  }
}

// A FIFO standing for standard error that nobody reads: the test holds
// the reading end, and fills the pipe through a writing end of its own.
class BlockedErrors {
 public:
  BlockedErrors() : path_(writeTempFile("", "errors") + ".fifo") {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~BlockedErrors() {
    if (reader_ >= 0) close(reader_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Writes filler bytes until the pipe takes no more.
  void fill() {
    int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string chunk(4096, kFiller);
    while (write(writer, chunk.data(), chunk.size()) > 0) {
    }
    while (write(writer, chunk.data(), 1) > 0) {
    }
    close(writer);
  }
  // Everything written, filler left out, until every writer has closed.
  std::string readAll() {
    fcntl(reader_, F_SETFL, 0);
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = read(reader_, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] != kFiller) all += buffer[i];
    }
    return all;
  }

 private:
  static constexpr char kFiller = '\x01';
  std::string path_;
  int reader_ = -1;
};

// With standard error blocked, empty datagrams (each a report) do not stop
// the datagrams after them being forwarded; once standard error is read,
// the reports and the counts are all there.
TEST(ReceiveFailures, ABlockedStandardErrorDoesNotStopReceiving) {
  const int kEmpty = 100, kAfter = 50;
  UdpReceiver target;
  int port = freeUdpPort();
  BlockedErrors errors;
  pid_t pid = spawnWithFiles({SFLOWDUMP_BINARY, "-p", std::to_string(port), "-S", "-f",
                              "127.0.0.1/" + std::to_string(target.port())},
                             "", writeTempFile("", "out"), errors.path());
  const std::vector<uint8_t> probe = datagram(DatagramHeader{5, {10, 9, 9, 9}, 0, 1, 1}, {}).data();
  ASSERT_TRUE(eventually([&] {
    sendUdp(port, probe);
    return !target.receive(std::chrono::milliseconds(100)).empty();
  }));
  errors.fill();
  sendEmptyDatagrams(port, kEmpty);
  size_t forwarded = 0;
  for (int i = 0; i < kAfter; ++i) sendUdp(port, datagram(DatagramHeader{.sequence = 2 + static_cast<uint32_t>(i)}, {}).data());
  // Copies of the probe may still come first.
  for (std::vector<uint8_t> got; forwarded < kAfter && !(got = target.receive(std::chrono::seconds(5))).empty();)
    if (got != probe) ++forwarded;
  EXPECT_EQ(forwarded, size_t{kAfter});

  std::string err;
  std::thread drain([&] { err = errors.readAll(); });
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  drain.join();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  bool withinShare = false;
  EXPECT_EQ(emptyReportsAccounted(err, &withinShare), uint64_t{kEmpty}) << err;
  EXPECT_TRUE(withinShare) << err;
  EXPECT_EQ(processKey(err, "datagrams"), processKey(err, "forwarded") + kEmpty) << err;
  EXPECT_EQ(processKey(err, "undecodable"), uint64_t{kEmpty}) << err;
}

}  // namespace
