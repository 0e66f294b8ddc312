/*
 * Runs external programs as child processes and collects their exit codes and output through
 * temporary files. runPeer handles a program that ends by itself, while PeerProcess keeps one
 * running until stop, wait or the destructor ends it. Nfcapd builds on both: it starts a collector
 * on a loopback port, and read stops it and runs nfdump over the file it wrote. Wait for listening
 * before sending, and call read after the last send, since it ends the collector.
 */
#include "kit/peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kit/harness.h"

namespace {


// Waits for the child; returns its exit code, or -1 after the timeout.
int waitBounded(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Here -1 means that a signal ended the child. The -2 below means it is still running and not
    // yet reaped, so the caller has to pass it to killAndReap.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// SIGKILL can't be caught, so the blocking waitpid returns soon and leaves no zombie. The fixed -1
// makes a timeout look like death by signal.
int killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

bool havePeer(const std::string& program) {
  std::string cmd = "command -v '" + program + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

PeerResult runPeer(const std::vector<std::string>& argv, const std::string& stdinData,
                   std::chrono::milliseconds timeout) {
  std::string inPath = stdinData.empty() ? "" : writeTempFile(stdinData, "peer-stdin");
  // Because output goes to files, a talkative child can't stall on a full pipe while waitBounded
  // merely polls.
  std::string outPath = writeTempFile("", "peer-stdout");
  std::string errPath = writeTempFile("", "peer-stderr");
  pid_t pid = spawnWithFiles(argv, inPath, outPath, errPath);
  PeerResult r;
  r.exitCode = waitBounded(pid, timeout);
  if (r.exitCode == -2) r.exitCode = killAndReap(pid);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  outPath_ = writeTempFile("", "peer-stdout");
  errPath_ = writeTempFile("", "peer-stderr");
  pid_ = spawnWithFiles(argv, "", outPath_, errPath_);
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) killAndReap(pid_);
}

PeerResult PeerProcess::stop(std::chrono::milliseconds timeout) {
  // SIGTERM lets the program finish its work; wait falls back to SIGKILL once the timeout has
  // passed.
  if (pid_ > 0) kill(pid_, SIGTERM);
  return wait(timeout);
}

PeerResult PeerProcess::wait(std::chrono::milliseconds timeout) {
  PeerResult r;
  if (pid_ > 0) {
    r.exitCode = waitBounded(pid_, timeout);
    if (r.exitCode == -2) r.exitCode = killAndReap(pid_);
    // Marks the child as reaped, so that neither the destructor nor a later stop signals a pid the
    // system may have reused. A second wait just reads the files again.
    pid_ = -1;
  }
  r.out = readFile(outPath_);
  r.err = readFile(errPath_);
  return r;
}

std::string PeerProcess::currentError() const { return readFile(errPath_); }

std::string tempSubdirectory(const std::string& name) {
  std::string marker = writeTempFile("", name);
  std::string dir = marker + ".d";
  mkdir(dir.c_str(), 0755);
  return dir;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Empty lines in the middle are kept, but a final newline adds no entry: "a\n\nb\n" gives "a",
  // "" and "b".
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string withoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

namespace {

// The socket of a loopback port in /proc/net/udp: its "tx_queue:rx_queue"
// column, or empty while nothing is bound there.
std::string udpQueues(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream in("/proc/net/udp");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string slot, localAddress, remote, state, queues;
    fields >> slot >> localAddress >> remote >> state >> queues;
    if (localAddress == local) return queues;
  }
  return "";
}

}  // namespace

// Members are initialised in the order the class declares them, so port_ and dir_ must be declared
// before process_, which uses both.
Nfcapd::Nfcapd()
    : port_(freeUdpPort()),
      dir_(tempSubdirectory("nfcapd")),
      process_({"nfcapd", "-b", "127.0.0.1", "-p", std::to_string(port_), "-w", dir_}) {}

bool Nfcapd::listening() const {
  // A bound socket has a queue column even when idle, so any text here means the port is open.
  return eventually([&] { return !udpQueues(port_).empty(); });
}

std::vector<std::string> Nfcapd::read(const std::string& format, const std::vector<std::string>& nfdumpArgs) {
  using namespace std::chrono_literals;
  // Everything sent has been taken off the socket before it is stopped.
  EXPECT_TRUE(eventually([&] { return udpQueues(port_).ends_with(":00000000"); }));
  // An empty receive queue shows only that nfcapd took the datagrams, not that it has processed
  // them.
  std::this_thread::sleep_for(100ms);
  PeerResult stopped = process_.stop();
  said_ = stopped.out + stopped.err;
  std::string file;
  // Directory order is unspecified, so this relies on a single matching file; with several, the
  // last one visited wins.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    if (entry.path().filename().string().starts_with("nfcapd.20")) file = entry.path();
  EXPECT_FALSE(file.empty()) << "no nfcapd file; nfcapd said: " << stopped.out << stopped.err;
  std::vector<std::string> argv = {"nfdump", "-r", file, "-q", "-N"};
  argv.insert(argv.end(), nfdumpArgs.begin(), nfdumpArgs.end());
  argv.push_back("-o");
  argv.push_back("fmt:" + format);
  PeerResult dump = runPeer(argv);
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  std::vector<std::string> lines;
  // Stripping spaces removes nfdump's column padding, so expected lines must be written without
  // spaces too.
  for (const std::string& line : splitLines(dump.out)) lines.push_back(withoutSpaces(line));
  return lines;
}
