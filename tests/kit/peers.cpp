#include "kit/peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kit/harness.h"

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t spawnPeer(const std::vector<std::string>& argv, const std::string& inPath, const std::string& outPath,
                const std::string& errPath) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TZ", "UTC", 1);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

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
  pid_t pid = spawnPeer(argv, inPath, outPath, errPath);
  PeerResult r;
  r.exitCode = waitBounded(pid, timeout);
  if (r.exitCode == -2) r.exitCode = killAndReap(pid);
  r.out = readWhole(outPath);
  r.err = readWhole(errPath);
  return r;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  outPath_ = writeTempFile("", "peer-stdout");
  errPath_ = writeTempFile("", "peer-stderr");
  pid_ = spawnPeer(argv, "", outPath_, errPath_);
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) killAndReap(pid_);
}

PeerResult PeerProcess::stop(std::chrono::milliseconds timeout) {
  PeerResult r;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    r.exitCode = waitBounded(pid_, timeout);
    if (r.exitCode == -2) r.exitCode = killAndReap(pid_);
    pid_ = -1;
  }
  r.out = readWhole(outPath_);
  r.err = readWhole(errPath_);
  return r;
}

std::string tempSubdirectory(const std::string& name) {
  std::string marker = writeTempFile("", name);
  std::string dir = marker + ".d";
  mkdir(dir.c_str(), 0755);
  return dir;
}
