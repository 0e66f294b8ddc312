// When the output is handed on: a full buffer writes only whole lines and
// pcap records, a capture read from a pipe gets its output as soon as its
// writer pauses, and every output stream ends on a whole line or record,
// whether the capture ends well or in the middle of a record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kit/harness.h"
#include "kit/sample_records.h"
#include "output/transport/output_buffer.h"
#include "output/samples/pcap_stream.h"

namespace {

using namespace std::chrono_literals;

// ---- the buffer on its own

// Lines of many lengths, the longest far beyond what fits twice: each time
// the buffer writes, what has arrived is whole lines.
TEST(OutputBufferFlush, AFullBufferWritesOnlyWholeLines) {
  std::string sink;
  OutputBuffer out(&sink);
  const Address agent{};
  std::string expected;
  for (size_t i = 0; i < 3000; ++i) {
    const size_t length = i % 7 == 0 ? 1 + i * 13 % 9000 : 1 + i * 31 % 200;
    std::string line(length, static_cast<char>('a' + i % 26));
    line += '\n';
    if (i % 2) {
      out.putLine(line, agent);
    } else {
      out.put(line.substr(0, length / 2));  // a line in two pieces
      out.put(line.substr(length / 2, length - length / 2));
      out.endLine();
    }
    expected += line;
    ASSERT_TRUE(sink.empty() || sink.back() == '\n') << "after line " << i;
  }
  EXPECT_LT(sink.size(), expected.size());  // the buffer has written some, not all
  out.flush();
  EXPECT_EQ(sink, expected);
}

// The byte counts of consecutive pcap records (16-byte header and the
// captured bytes), or a failure when the text ends inside one.
::testing::AssertionResult wholePcapRecords(const std::string& s, size_t from) {
  size_t at = from;
  while (at < s.size()) {
    if (s.size() - at < 16) return ::testing::AssertionFailure() << "ends inside a record header at " << at;
    uint32_t included;
    std::memcpy(&included, s.data() + at + 8, 4);
    if (s.size() - at - 16 < included) return ::testing::AssertionFailure() << "ends inside the record at " << at;
    at += 16 + included;
  }
  return ::testing::AssertionSuccess();
}

TEST(OutputBufferFlush, AFullBufferWritesOnlyWholePcapRecords) {
  std::vector<uint8_t> header(1500);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i);
  OutputCapture capture;
  PcapSink sink(capture.buffer, Settings{});
  size_t written = 0;
  for (uint32_t i = 0; i < 400; ++i) {
    SampleRecord r{};
    r.packet.headerProtocol = 1;
    r.packet.headerBytes = header.data();
    r.packet.headerLength = 60 + i * 37 % 1440;
    sink.flowSample(r);
    written += 16 + r.packet.headerLength;
    ASSERT_TRUE(wholePcapRecords(capture.text, 0)) << "after record " << i;
  }
  EXPECT_LT(capture.text.size(), written);
  EXPECT_EQ(capture.out().size(), written);
}

// ---- the program reading a capture from a pipe

// The records of a classic pcap file, each with its 16-byte header.
std::vector<std::string> pcapRecords(const std::string& file) {
  std::vector<std::string> records;
  for (size_t at = 24; at + 16 <= file.size();) {
    uint32_t included;
    std::memcpy(&included, file.data() + at + 8, 4);
    records.push_back(file.substr(at, 16 + included));
    at += 16 + included;
  }
  return records;
}

const std::string& ovsCapture() {
  static const std::string file = readFile(std::string(SFLOWDUMP_EXAMPLES) + "/ovs_rate1_hdr128.pcap");
  return file;
}

// The capture's file header and its records `times` times over.
std::string replicated(int times) {
  std::string file = ovsCapture().substr(0, 24);
  for (int i = 0; i < times; ++i)
    for (const std::string& r : pcapRecords(ovsCapture())) file += r;
  return file;
}

// sflowdump -r - with standard input and output on pipes held by the test.
class PipedRun {
 public:
  explicit PipedRun(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      setenv("TZ", "UTC", 1);
      std::vector<std::string> copy = {SFLOWDUMP_BINARY, "-r", "-"};
      copy.insert(copy.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~PipedRun() {
    closeInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes all the bytes, reading what sflowdump writes meanwhile so that
  // neither side waits on a full pipe; bounded by a deadline.
  void write(const std::string& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (size_t at = 0; at < bytes.size();) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("write to sflowdump timed out");
      pollfd p[2] = {{input_, POLLOUT, 0}, {output_, POLLIN, 0}};
      if (poll(p, ended_ ? 1 : 2, 100) <= 0) continue;
      if (p[1].revents != 0 && !ended_) readSome();
      if (p[0].revents & (POLLERR | POLLHUP)) throw std::runtime_error("sflowdump closed its input");
      if (p[0].revents & POLLOUT) {
        ssize_t w = ::write(input_, bytes.data() + at, std::min<size_t>(bytes.size() - at, 4096));
        if (w <= 0) throw std::runtime_error("write to sflowdump failed");
        at += static_cast<size_t>(w);
      }
    }
  }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Reads what arrives until `done` holds of all that was read, or for at
  // most `timeout`; returns all that was read.
  template <class F>
  const std::string& readUntil(F done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(read_) && !ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      readSome();
    }
    return read_;
  }
  // Everything up to the end of the stream (bounded), then the exit code.
  const std::string& readToEnd() {
    return readUntil([](const std::string&) { return false; }, 20s);
  }
  int exitCode() {
    int status = 0;
    auto ended = [&] { return waitpid(pid_, &status, WNOHANG) == pid_; };
    if (!eventually(ended, 10s)) return -1000;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  }

 private:
  void readSome() {
    char chunk[65536];
    ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
    } else {
      read_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string read_;
  bool ended_ = false;
};

// What `sflowdump -r FILE args` writes for the whole file, the clock masked.
std::string outputOfFile(const std::string& file, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-r", writeTempFile(file)};
  all.insert(all.end(), args.begin(), args.end());
  return maskClock(runSflowdump(all).out);
}

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  bool pcap;  // the stream is a pcap file: its 24-byte header, then records
};

const ModeCase kModes[] = {
    {"TextDump", {}, false},
    {"Lines", {"-l"}, false},
    {"PcapStream", {"-t"}, true},
};

class FlushOfPipedCapture : public ::testing::TestWithParam<ModeCase> {};

// The writer sends part of the capture and waits: all the output of those
// datagrams arrives while the pipe is still open.
TEST_P(FlushOfPipedCapture, OutputArrivesWhileTheWriterPauses) {
  const ModeCase& m = GetParam();
  const std::string part = replicated(3);
  const std::string expected = outputOfFile(part, m.args);
  ASSERT_FALSE(expected.empty());

  PipedRun run(m.args);
  run.write(part);
  const std::string& got = run.readUntil([&](const std::string& s) { return s.size() >= expected.size(); }, 10s);
  EXPECT_EQ(maskClock(got), expected);
  run.write(part.substr(24));  // more after the pause, then the end
  run.closeInput();
  EXPECT_EQ(maskClock(run.readToEnd()), outputOfFile(replicated(6), m.args));
  EXPECT_EQ(run.exitCode(), 0);
}

// The capture ends well or in the middle of a record; either way the
// output stream ends on a whole line or pcap record, and holds the output
// of every whole datagram.
TEST_P(FlushOfPipedCapture, TheStreamEndsOnAWholeLineOrRecord) {
  const ModeCase& m = GetParam();
  const std::string whole = replicated(8);
  const std::string expected = outputOfFile(whole, m.args);
  const std::string nextRecord = pcapRecords(ovsCapture()).front();
  struct Ending {
    const char* name;
    std::string tail;
    int exitCode;
  };
  const Ending endings[] = {
      {"between records", "", 0},
      {"inside a record header", nextRecord.substr(0, 9), exitCode(-34)},
      {"inside a record", nextRecord.substr(0, nextRecord.size() / 2), exitCode(-34)},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    PipedRun run(m.args);
    run.write(whole + e.tail);
    run.closeInput();
    const std::string got = maskClock(run.readToEnd());
    EXPECT_EQ(run.exitCode(), e.exitCode);
    EXPECT_EQ(got, expected);
    if (m.pcap) {
      EXPECT_TRUE(wholePcapRecords(got, 24));
    } else {
      EXPECT_EQ(got.back(), '\n');
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlushOfPipedCapture, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

}  // namespace
