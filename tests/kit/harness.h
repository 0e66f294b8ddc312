// Test kit: runs the built sflowdump binary and captures what it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "kit/xdr.h"

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1000;  // 0..255 as the shell sees it; -1000 if killed by a signal
  int signal = 0;
};

// The exit code as the shell sees a value passed to exit(): exit(-1) is 255.
constexpr int exitCode(int code) { return code & 0xFF; }

// The kit's capture files for decoder tests carry bare datagrams (link
// type 147, USER0), so that the decoders' tests do not depend on framing.
constexpr uint32_t kBareDatagramLinkType = 147;
// What the capture-file reader writes to standard error for those files.
inline const char* const kPcapBanner = "pcap version=2.4 snaplen=65535 linktype=147 \n";

// Runs sflowdump with the arguments (TZ=UTC), feeding `stdinData` on
// standard input, and waits at most `timeout` for it to end.
RunResult runSflowdump(const std::vector<std::string>& args, const std::string& stdinData = "",
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Writes the datagrams into a pcap file (bare datagrams, timestamp 0, so
// no pcapTimestamp line and source 0.0.0.0) and runs `sflowdump -r FILE extraArgs...`.
RunResult decodeDatagrams(const std::vector<Xdr>& datagrams, const std::vector<std::string>& extraArgs = {});

// Starts argv[0] (looked up on PATH unless it holds a slash) with TZ=UTC,
// standard input from `inPath` (or /dev/null when empty) and standard
// output and error into the two files.
pid_t spawnWithFiles(const std::vector<std::string>& argv, const std::string& inPath, const std::string& outPath,
                     const std::string& errPath);

// The whole content of a file (empty when it cannot be read).
std::string readFile(const std::string& path);

// A file in a fresh temporary directory, removed at process exit.
std::string writeTempFile(const std::string& content, const std::string& name = "input.pcap");

// Replaces the number of every "unixSecondsUTC " line with "<clock>".
std::string maskClock(std::string text);

// The text dump of a datagram's header, as decodeDatagramHeader prints it,
// for a datagram read from the kit's capture files (source 0.0.0.0, no
// capture time); the clock is masked. subId < 0 means no agentSubId line.
std::string datagramPrologue(uint32_t size, uint32_t version, const std::string& agent, long long subId,
                             uint32_t sequence, uint32_t uptime, uint32_t samples);

// sflowdump running in the background (receive mode), stopped by stop().
class BackgroundRun {
 public:
  explicit BackgroundRun(const std::vector<std::string>& args);
  // Runs a whole command line (argv[0] looked up on PATH), such as
  // `ip netns exec NAME sflowdump ...`, which ends as the same process.
  struct Command {
    std::vector<std::string> argv;
  };
  explicit BackgroundRun(const Command& command);
  ~BackgroundRun();
  // Sends the signal (SIGTERM by default), waits, and returns what it wrote.
  RunResult stop(int signal = SIGTERM);
  // Sends a signal and goes on running.
  void signal(int signal);
  // Waits (bounded) until the process has ended by itself.
  RunResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();
  // What it has written to standard output so far.
  std::string currentOutput() const;
  // What it has written to standard error so far.
  std::string currentErrors() const;

 private:
  int pid_ = -1;
  int finalStatus_ = 0;
  std::string outPath_, errPath_;
};

// sflowdump reading a capture from a FIFO that the test writes: `args`
// follow the program's name, with "FIFO" standing for the FIFO's path
// (standard input is the FIFO as well); output and errors go to files.
class FifoCaptureRun {
 public:
  explicit FifoCaptureRun(const std::vector<std::string>& args);
  // Kills the process if it is still running.
  ~FifoCaptureRun();
  FifoCaptureRun(const FifoCaptureRun&) = delete;
  FifoCaptureRun& operator=(const FifoCaptureRun&) = delete;
  // Writes all the bytes into the FIFO; false when that fails.
  bool write(const std::string& bytes);
  // The end of the capture for the reader.
  void closeInput();
  void signal(int signal);
  // Waits until the process ends (killed after `timeout`) and returns
  // what it wrote.
  RunResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string currentOutput() const;
  std::string currentErrors() const;

 private:
  int pid_ = -1;
  int feed_ = -1;
  std::string outPath_, errPath_;
};

// A UDP socket bound to a port the system picks, on loopback or on every
// local address; the port is stored in *port.
int bindUdpSocket(bool ipv6, bool anyAddress, int* port);
// A UDP port on loopback that was free a moment ago.
int freeUdpPort(bool ipv6 = false);
void sendUdp(int port, const std::vector<uint8_t>& bytes, bool ipv6 = false);
// Sends from a loopback address of the caller's choice ("127.0.0.2",
// "::1"), to the same family's loopback address.
void sendUdpFrom(const std::string& source, int port, const std::vector<uint8_t>& bytes);
// A UDP socket bound to a loopback port, for receiving what sflowdump sends.
class UdpReceiver {
 public:
  explicit UdpReceiver(bool ipv6 = false);
  ~UdpReceiver();
  int port() const { return port_; }
  // Next datagram, or an empty vector after `timeout`.
  std::vector<uint8_t> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits until `predicate` holds or `timeout` passes; returns the predicate.
template <class F>
bool eventually(F predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
