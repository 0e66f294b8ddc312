/*
 * Starts sflowdump as a child process with its standard streams redirected to files, waits for it
 * with a time limit, and reads the files back into a RunResult. One-shot runs, background runs and
 * FIFO-fed runs share the same steps: pick unique paths, spawn, poll for the end, kill if late,
 * collect. Their files lie in one temporary directory per test process. The UDP helpers at the end
 * find ports, send datagrams and receive them.
 */
#include "kit/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kit/pcap.h"

namespace {

std::string tempDirectory() {
  // Kept in a plain array: the clean-up runs at exit, after static strings
  // may already be gone.
  static char path[64] = "";
  // An empty path means the directory has not been made yet, so only the first call creates it.
  // mkdtemp replaces the X's in place, which is why the array must be writable.
  if (!path[0]) {
    std::strcpy(path, "/tmp/sflowdump-test-XXXXXX");
    if (!mkdtemp(path)) throw std::runtime_error("mkdtemp failed");
    std::atexit([] {
      std::string cmd = std::string("rm -rf '") + path + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    });
  }
  return path;
}


std::string uniquePath(const std::string& name) {
  static int counter = 0;
  // The counter keeps names apart within the process, so two "stdout" files become for instance
  // 4321-1-stdout and 4321-2-stdout. Nothing is created here beyond the directory.
  return tempDirectory() + "/" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + name;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& inPath, const std::string& outPath,
            const std::string& errPath) {
  std::vector<std::string> argv = {SFLOWDUMP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnWithFiles(argv, inPath, outPath, errPath);
}

// Call this after the process has been reaped, when its output is complete. A normal exit leaves
// signal at 0, and death by a signal leaves exitCode at -1000, so a run killed for being late
// shows signal 9.
RunResult resultOf(int status, const std::string& outPath, const std::string& errPath) {
  RunResult r;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// True means the child has been reaped and *status is set, so its pid must not be waited for
// again. False leaves it running, and the caller has to kill and reap it. The child is looked at
// before the clock, so even a zero timeout checks once.
bool waitWithTimeout(pid_t pid, int* status, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pid_t w = waitpid(pid, status, WNOHANG);
    if (w == pid) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t spawnWithFiles(const std::vector<std::string>& argv, const std::string& inPath, const std::string& outPath,
                     const std::string& errPath) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Opened in the child, not the parent: opening a FIFO for reading blocks until a writer
    // appears, and FifoCaptureRun needs the parent free to become that writer.
    int in = open(inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);  // nothing else of the test process leaks in
    setenv("TZ", "UTC", 1);
    // execvp wants writable char pointers and a null at the end. The copied strings own the
    // characters, so they must outlive args.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the atexit handlers inherited from the parent,
    // one of which would delete the temporary directory the test still uses.
    _exit(127);
  }
  return pid;
}

std::string writeTempFile(const std::string& content, const std::string& name) {
  std::string path = uniquePath(name);
  // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
  // closed before the path is handed out.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

RunResult runSflowdump(const std::vector<std::string>& args, const std::string& stdinData,
                       std::chrono::milliseconds timeout) {
  // Empty input passes an empty path, which spawnWithFiles turns into /dev/null.
  std::string inPath = stdinData.empty() ? "" : writeTempFile(stdinData, "stdin");
  std::string outPath = uniquePath("stdout");
  std::string errPath = uniquePath("stderr");
  pid_t pid = spawn(args, inPath, outPath, errPath);
  int status = 0;
  if (!waitWithTimeout(pid, &status, timeout)) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends soon and fills the status for resultOf.
    waitpid(pid, &status, 0);
  }
  return resultOf(status, outPath, errPath);
}

RunResult decodeDatagrams(const std::vector<Xdr>& datagrams, const std::vector<std::string>& extraArgs) {
  PcapWriter pcap(PcapOptions{.linktype = kBareDatagramLinkType});
  for (const Xdr& d : datagrams) pcap.datagram(d);
  std::vector<std::string> args = {"-r", writeTempFile(pcap.str())};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  RunResult r = runSflowdump(args);
  // Masks standard output only, to match the <clock> line that datagramPrologue writes.
  r.out = maskClock(r.out);
  return r;
}

std::string maskClock(std::string text) {
  static const std::regex clock("unixSecondsUTC [0-9]+\n");
  return std::regex_replace(text, clock, "unixSecondsUTC <clock>\n");
}

std::string datagramPrologue(uint32_t size, uint32_t version, const std::string& agent, long long subId,
                             uint32_t sequence, uint32_t uptime, uint32_t samples) {
  std::string s = "startDatagram =================================\n";
  s += "datagramSourceIP 0.0.0.0\n";
  s += "datagramSize " + std::to_string(size) + "\n";
  s += "unixSecondsUTC <clock>\n";
  s += "datagramVersion " + std::to_string(version) + "\n";
  // subId is a long long so that a negative value can mean "no line" while the full 32-bit range,
  // up to 4294967295, still prints.
  if (subId >= 0) s += "agentSubId " + std::to_string(subId) + "\n";
  s += "agent " + agent + "\n";
  s += "packetSequenceNo " + std::to_string(sequence) + "\n";
  s += "sysUpTime " + std::to_string(uptime) + "\n";
  s += "samplesInPacket " + std::to_string(samples) + "\n";
  return s;
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args) {
  outPath_ = uniquePath("stdout");
  errPath_ = uniquePath("stderr");
  // Returns without waiting for the program to get going; until the child has opened its files,
  // currentOutput() gives an empty string.
  pid_ = spawn(args, "", outPath_, errPath_);
}

BackgroundRun::BackgroundRun(const Command& command) {
  outPath_ = uniquePath("stdout");
  errPath_ = uniquePath("stderr");
  pid_ = spawnWithFiles(command.argv, "", outPath_, errPath_);
}

BackgroundRun::~BackgroundRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

bool BackgroundRun::running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    finalStatus_ = status;
    // -1 marks the child as reaped. The pid may be reused after that, and kill(-1) would signal
    // every process it is allowed to, hence the pid_ > 0 tests around the kill calls. The saved
    // status lets a later stop() or wait() still report the result.
    pid_ = -1;
    return false;
  }
  return true;
}

void BackgroundRun::signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

RunResult BackgroundRun::stop(int signal) {
  // If the process has already been reaped, no signal is sent and the stored status is used.
  // Otherwise it gets 5 seconds to act on the signal before SIGKILL.
  if (pid_ > 0) {
    kill(pid_, signal);
    int status = 0;
    if (!waitWithTimeout(pid_, &status, std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    finalStatus_ = status;
    pid_ = -1;
  }
  return resultOf(finalStatus_, outPath_, errPath_);
}

RunResult BackgroundRun::wait(std::chrono::milliseconds timeout) {
  if (pid_ > 0) {
    int status = 0;
    if (!waitWithTimeout(pid_, &status, timeout)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    finalStatus_ = status;
    pid_ = -1;
  }
  return resultOf(finalStatus_, outPath_, errPath_);
}

std::string BackgroundRun::currentOutput() const { return readFile(outPath_); }

std::string BackgroundRun::currentErrors() const { return readFile(errPath_); }

FifoCaptureRun::FifoCaptureRun(const std::vector<std::string>& args) {
  const std::string fifo = writeTempFile("", "capture.fifo");
  // writeTempFile serves only to get a unique path; the file must go because mkfifo fails on a
  // path that exists.
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  outPath_ = writeTempFile("", "out");
  errPath_ = writeTempFile("", "err");
  std::vector<std::string> argv = {SFLOWDUMP_BINARY};
  for (const std::string& a : args) argv.push_back(a == "FIFO" ? fifo : a);
  ::signal(SIGPIPE, SIG_IGN);  // should sflowdump end early, the writes fail instead
  // The child has to be started before the FIFO is opened for writing, since that open blocks
  // until there is a reader. It also keeps the write end out of the child, so closeInput() really
  // ends its input.
  pid_ = spawnWithFiles(argv, fifo, outPath_, errPath_);
  feed_ = open(fifo.c_str(), O_WRONLY);  // returns once the child has opened its end
  if (feed_ < 0) throw std::runtime_error("opening the FIFO failed");
}

FifoCaptureRun::~FifoCaptureRun() {
  closeInput();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool FifoCaptureRun::write(const std::string& bytes) {
  // A full pipe makes this block until the reader catches up. A partial write counts as failure.
  return feed_ >= 0 && ::write(feed_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void FifoCaptureRun::closeInput() {
  if (feed_ >= 0) close(feed_);
  // Makes a second call harmless; the descriptor number may belong to another file by then.
  feed_ = -1;
}

void FifoCaptureRun::signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

// Call it once, as pid_ is not tested here. It does not close the input, so a program that reads
// to the end of the capture needs closeInput() first, or it runs into the timeout.
RunResult FifoCaptureRun::wait(std::chrono::milliseconds timeout) {
  int status = 0;
  if (!waitWithTimeout(pid_, &status, timeout)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return resultOf(status, outPath_, errPath_);
}

std::string FifoCaptureRun::currentOutput() const { return readFile(outPath_); }

std::string FifoCaptureRun::currentErrors() const { return readFile(errPath_); }

namespace {

// Whether a UDP socket of the family can bind the port on every address.
bool udpPortFree(int port, bool ipv6) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  int bound;
  if (ipv6) {
    const int on = 1;
    // Without this the IPv6 socket could also claim the IPv4 port, and a user of that port would
    // make the IPv6 one look taken.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  close(fd);
  return bound == 0;
}

}  // namespace

// A port the kernel hands out as free, and free in the other family too,
// since sflowdump may bind both.
int freeUdpPort(bool ipv6) {
  int port = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    {
      // The inner scope closes the probe, so the port is released before it is tested in the other
      // family and returned. Another process can still take it before the caller binds.
      UdpReceiver probe(ipv6);
      port = probe.port();
    }
    if (udpPortFree(port, !ipv6)) return port;
  }
  return port;
}

void sendUdp(int port, const std::vector<uint8_t>& bytes, bool ipv6) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (ipv6) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(static_cast<uint16_t>(port));
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(fd);
}

int bindUdpSocket(bool ipv6, bool anyAddress, int* port) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = anyAddress ? in6addr_any : in6addr_loopback;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // The bind asked for port 0, which lets the kernel choose, so the real number has to be read
    // back. The caller owns the returned descriptor.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
  }
  return fd;
}

UdpReceiver::UdpReceiver(bool ipv6) { fd_ = bindUdpSocket(ipv6, false, &port_); }

UdpReceiver::~UdpReceiver() {
  if (fd_ >= 0) close(fd_);
}

std::vector<uint8_t> UdpReceiver::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout and a poll error both give an empty vector, and so does an empty datagram, so
  // callers cannot tell them apart.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
  // Larger than any UDP payload over IPv4 or ordinary IPv6, so recv does not cut a datagram short.
  std::vector<uint8_t> buf(65536);
  ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}
