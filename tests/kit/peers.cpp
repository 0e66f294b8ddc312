#include "kit/peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "kit/harness.h"

namespace {


// Waits for the child; returns its exit code, or -1 after the timeout.
int waitBounded(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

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
  if (pid_ > 0) kill(pid_, SIGTERM);
  return wait(timeout);
}

PeerResult PeerProcess::wait(std::chrono::milliseconds timeout) {
  PeerResult r;
  if (pid_ > 0) {
    r.exitCode = waitBounded(pid_, timeout);
    if (r.exitCode == -2) r.exitCode = killAndReap(pid_);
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
