// Capture files as the capture tools write them: sFlow datagrams sent to
// 127.0.0.1 and [::1] are captured on lo by tcpdump, dumpcap or tshark,
// then each datagram decoded from the file must read exactly as the same
// datagram received on the socket (apart from the capture-time lines).
// Capturing needs root and the tools; without them the tests skip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "kit/harness.h"
#include "kit/sflow.h"

namespace {

using namespace std::chrono_literals;

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}


// A capture tool running in the background, its output in files.
class CaptureProcess {
 public:
  CaptureProcess(const std::string& program, const std::vector<std::string>& args) {
    errPath_ = writeTempFile("", "capture.err");
    pid_ = fork();
    if (pid_ == 0) {
      int devNull = open("/dev/null", O_RDWR);
      int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      std::vector<std::string> copy = args;
      copy.insert(copy.begin(), program);
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~CaptureProcess() { stop(); }

  std::string err() const { return readFile(errPath_); }

  // Waits (bounded) for the process to end by itself.
  bool waitForExit(std::chrono::milliseconds timeout) {
    return eventually([this] { return reap(); }, timeout);
  }
  bool running() { return !reap(); }

  // Interrupts the capture (the tools then finish their file), then kills.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    if (!waitForExit(5s)) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  bool reap() {
    if (pid_ <= 0) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  pid_t pid_ = -1;
  std::string errPath_;
};

// True while nothing else holds the UDP port on any address.
bool portIsFree(int port, bool ipv6) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  bool bound;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  close(fd);
  return bound;
}

// Each datagram's dump, clock masked and capture-time lines removed, sorted
// so that the order of the two sockets does not matter.
std::vector<std::string> datagramDumps(const std::string& out) {
  static const std::regex captureTime("pcapTimestamp [^\n]*\n\n?");
  std::string text = std::regex_replace(maskClock(out), captureTime, "");
  const std::string start = "startDatagram ";
  std::vector<std::string> dumps;
  for (size_t at = text.find(start); at != std::string::npos;) {
    size_t next = text.find(start, at + 1);
    dumps.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  std::sort(dumps.begin(), dumps.end());
  return dumps;
}

struct SentDatagram {
  Xdr bytes;
  bool ipv6;
};

// Datagrams whose text dumps are fully determined by the driver: no
// samples, or samples of tags it skips.
std::vector<SentDatagram> datagramsToSend() {
  Xdr unknownSample = tagged(sflowTag(0, 99), Xdr().u32(1).u32(2));
  Xdr largeUnknownSample = tagged(sflowTag(4300, 5), Xdr().bytes(std::vector<uint8_t>(1200, 0xA5)));
  return {
      {datagram(DatagramHeader{.sequence = 1}, {}), false},
      {datagram(DatagramHeader{.sequence = 2}, {unknownSample}), true},
      {datagram(DatagramHeader{.agent = {192, 0, 2, 77}, .sequence = 3}, {largeUnknownSample, unknownSample}),
       false},
      {datagram(DatagramHeader{.sequence = 4}, {largeUnknownSample}), true},
  };
}

struct CaptureTool {
  const char* name;
  const char* program;
  std::vector<std::string> (*args)(const std::string& file, int port, int count);
  const char* readyText;    // on the tool's standard error once it captures
  const char* fileBanner;   // what `sflowdump -r` reports for the file's format
};

std::string portFilter(int port) { return "udp port " + std::to_string(port); }

const CaptureTool kTools[] = {
    {"TcpdumpLoopbackClassic", "tcpdump",
     [](const std::string& file, int port, int count) -> std::vector<std::string> {
       return {"-i", "lo", "-Z", "root", "-U", "-n", "-c", std::to_string(count), "-w", file, portFilter(port)};
     },
     "listening on", "linktype=1 \n"},
    {"TcpdumpAnyCookedV1", "tcpdump",
     [](const std::string& file, int port, int count) -> std::vector<std::string> {
       return {"-i", "any", "-y", "LINUX_SLL", "-Z", "root", "-U", "-n", "-c", std::to_string(count), "-w", file,
               portFilter(port)};
     },
     "listening on", "linktype=113 \n"},
    {"TcpdumpAnyCookedV2", "tcpdump",
     [](const std::string& file, int port, int count) -> std::vector<std::string> {
       return {"-i", "any", "-y", "LINUX_SLL2", "-Z", "root", "-U", "-n", "-c", std::to_string(count), "-w", file,
               portFilter(port)};
     },
     "listening on", "linktype=276 \n"},
    {"DumpcapPcapng", "dumpcap",
     [](const std::string& file, int port, int count) -> std::vector<std::string> {
       return {"-i", "lo", "-f", portFilter(port), "-c", std::to_string(count), "-w", file};
     },
     "Capturing on", "pcapng version=1.0 \npcapng interface=0 snaplen=262144 linktype=1 \n"},
    {"TsharkPcapng", "tshark",
     [](const std::string& file, int port, int count) -> std::vector<std::string> {
       return {"-i", "lo", "-f", portFilter(port), "-c", std::to_string(count), "-w", file};
     },
     "Capturing on", "pcapng version=1.0 \npcapng interface=0 snaplen=262144 linktype=1 \n"},
};

void PrintTo(const CaptureTool& t, std::ostream* os) { *os << t.name; }

class CapturedOnLoopback : public testing::TestWithParam<CaptureTool> {};

TEST_P(CapturedOnLoopback, EachDatagramReadsAsReceivedOnTheSocket) {
  const CaptureTool& tool = GetParam();
  std::string program = findProgram(tool.program);
  if (program.empty()) GTEST_SKIP() << tool.program << " is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";

  const std::vector<SentDatagram> datagrams = datagramsToSend();
  int port = freeUdpPort();
  BackgroundRun receiver({"-p", std::to_string(port), "+4"});
  ASSERT_TRUE(eventually([&] { return !portIsFree(port, false) && !portIsFree(port, true); }))
      << "sflowdump did not bind port " << port;

  std::string file = writeTempFile("", std::string(tool.name) + ".cap");
  std::remove(file.c_str());
  CaptureProcess capture(program, tool.args(file, port, static_cast<int>(datagrams.size())));
  if (!eventually([&] { return capture.err().find(tool.readyText) != std::string::npos || !capture.running(); },
                  10s) ||
      !capture.running())
    GTEST_SKIP() << tool.program << " could not capture on lo: " << capture.err();
  std::this_thread::sleep_for(300ms);  // the tools announce themselves just before the capture runs

  for (const SentDatagram& d : datagrams) {
    sendUdp(port, d.bytes.data(), d.ipv6);
    std::this_thread::sleep_for(20ms);
  }
  bool allCaptured = capture.waitForExit(10s);
  capture.stop();
  auto countDumps = [&] { return datagramDumps(receiver.currentOutput()).size(); };
  EXPECT_TRUE(eventually([&] { return countDumps() == datagrams.size(); }))
      << "the socket received " << countDumps() << " of " << datagrams.size();
  RunResult received = receiver.stop();
  if (!allCaptured) GTEST_SKIP() << tool.program << " did not capture every datagram: " << capture.err();

  RunResult fromFile = runSflowdump({"-r", file});
  EXPECT_EQ(fromFile.exitCode, 0);
  EXPECT_NE(fromFile.err.find(tool.fileBanner), std::string::npos) << fromFile.err;
  EXPECT_EQ(fromFile.err.find("caught exception"), std::string::npos) << fromFile.err;
  std::vector<std::string> expected = datagramDumps(received.out);
  ASSERT_EQ(expected.size(), datagrams.size()) << received.out;
  // Both senders must have been seen, so the comparison covers IPv4 and IPv6.
  EXPECT_NE(received.out.find("datagramSourceIP 127.0.0.1\n"), std::string::npos);
  EXPECT_NE(received.out.find("datagramSourceIP 0000:0000:0000:0000:0000:0000:0000:0001\n"), std::string::npos);
  EXPECT_EQ(datagramDumps(fromFile.out), expected);
}

INSTANTIATE_TEST_SUITE_P(Capture, CapturedOnLoopback, testing::ValuesIn(kTools),
                         [](const testing::TestParamInfo<CaptureTool>& info) { return info.param.name; });

}  // namespace
