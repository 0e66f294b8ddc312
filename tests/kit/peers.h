// Test kit: runs the peer programs (tcpdump, tshark, nfcapd, nfdump) that
// read what sflowdump writes. Tests that need one skip when it is missing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// True when `program` is found on PATH.
bool havePeer(const std::string& program);

struct PeerResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when it did not end by itself in time
};

// Runs the program with `stdinData` on standard input and waits at most
// `timeout` for it to end (it is killed after that).
PeerResult runPeer(const std::vector<std::string>& argv, const std::string& stdinData = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A peer program running in the background until stop() (SIGTERM, then
// a bounded wait, then SIGKILL).
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerResult stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits at most `timeout` for it to end by itself (it is killed after that).
  PeerResult wait(std::chrono::milliseconds timeout);
  // What it has written to standard error so far.
  std::string currentError() const;

 private:
  int pid_ = -1;
  std::string outPath_, errPath_;
};

// A fresh empty directory below the test run's temporary directory.
std::string tempSubdirectory(const std::string& name);

std::vector<std::string> splitLines(const std::string& text);
std::string withoutSpaces(std::string s);

// nfcapd on a loopback port, storing into a fresh directory; read() stops
// it (it writes its file then) and prints the file with nfdump in the
// format, each line without its spaces.
class Nfcapd {
 public:
  Nfcapd();
  int port() const { return port_; }
  // Waits (bounded) until its socket is bound.
  bool listening() const;
  // nfdump's extra arguments go before the format (e.g. "-6", full IPv6
  // addresses).
  std::vector<std::string> read(const std::string& format, const std::vector<std::string>& nfdumpArgs = {});
  // What nfcapd wrote, once read() has stopped it: its counts of flows,
  // sequence errors and bad packets.
  const std::string& said() const { return said_; }

 private:
  int port_;
  std::string dir_;
  PeerProcess process_;
  std::string said_;
};
