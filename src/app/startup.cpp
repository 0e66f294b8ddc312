// Start-up: the command line, the inputs and outputs built once, then the
// capture-file loop or the receive loop. Every exit code is chosen here.
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "run/report_limiter.h"
#include "app/sflowdump.h"
#include "datagram/agent_stats.h"
#include "datagram/driver.h"
#include "input/capture_file.h"
#include "input/forwarder.h"
#include "input/udp_receiver.h"
#include "output/outputs.h"
#include "run/worker.h"

namespace {

// The queue of each forwarding target: about 9000 datagrams of 900 bytes.
constexpr size_t kForwardQueueBytes = 8 << 20;

// What a run counts beside the agents' statistics.
struct RunCounters {
  uint64_t datagrams = 0;
  uint64_t kernelDrops = 0;
  uint64_t ringDrops = 0;
  uint64_t undecodable = 0;  // datagrams that ended before their header did
  uint64_t untracked = 0;    // datagrams of agents beyond the table
};

// The "stats KEY=VALUE ..." lines: the process and each forwarding
// target; the agents' lines follow.
void writeStats(const RunCounters& run, const std::vector<Forwarder::TargetStats>& targets) {
  uint64_t forwarded = 0, sendErrors = 0;
  for (const Forwarder::TargetStats& t : targets) {
    forwarded += t.sent;
    sendErrors += t.errors;
  }
  std::string lines = "stats datagrams=" + std::to_string(run.datagrams) +
                      " kernel_drops=" + std::to_string(run.kernelDrops) +
                      " ring_drops=" + std::to_string(run.ringDrops) + " forwarded=" + std::to_string(forwarded) +
                      " send_errors=" + std::to_string(sendErrors) +
                      " undecodable=" + std::to_string(run.undecodable) +
                      " untracked_datagrams=" + std::to_string(run.untracked) + "\n";
  for (const Forwarder::TargetStats& t : targets)
    lines += "stats target=" + t.target + " sent=" + std::to_string(t.sent) + " dropped=" + std::to_string(t.dropped) +
             " errors=" + std::to_string(t.errors) + "\n";
  std::fwrite(lines.data(), 1, lines.size(), stderr);
}

int captureExitCode(CaptureReader::Failure failure) {
  switch (failure) {
    case CaptureReader::Failure::headerUnreadable: return kExitCaptureHeader;
    case CaptureReader::Failure::notACaptureFile: return kExitCaptureMagic;
    case CaptureReader::Failure::recordHeaderUnreadable: return kExitCaptureRecordHeader;
    case CaptureReader::Failure::padUnreadable: return kExitCapturePad;
    case CaptureReader::Failure::recordUnreadable: return kExitCaptureRecord;
    case CaptureReader::Failure::malformedPcapng: return kExitMalformedPcapng;
  }
  return kExitCaptureRecord;
}

// Standard output can no longer be written. A closed pipe ends the run
// quietly, as a filter's reader going away should; any other error (a full
// disk, say) is named once.
int outputFailed(const Settings& settings, int err) {
  if (err == EPIPE) return kExitOutputWrite;
  if (settings.outputMode == kOutputPcap) {
    std::fprintf(stderr, "writePcapPacket: packet write failed: %s\n", std::strerror(err));
  } else {
    std::fprintf(stderr, "write to standard output failed: %s\n", std::strerror(err));
  }
  return kExitOutputWrite;
}

// Whether a forwarding target is one of the sockets this run listens on:
// its port, and a wildcard, loopback or local interface address of a
// family that is listened on.
bool isOwnSocket(const ForwardTargetAddress& t, const Settings& settings, const ifaddrs* interfaces) {
  if (t.port != settings.listenPort) return false;
  const bool listensV4 = settings.listenIPv4 || !settings.listenExplicit;
  if (t.ipv6 ? !settings.listenIPv6 : !listensV4) return false;
  static constexpr uint8_t kZero[16] = {};
  const size_t n = t.ipv6 ? 16 : 4;
  if (std::memcmp(t.address, kZero, n) == 0) return true;
  if (!t.ipv6 && t.address[0] == 127) return true;
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != (t.ipv6 ? AF_INET6 : AF_INET)) continue;
    const void* a = t.ipv6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    if (std::memcmp(a, t.address, n) == 0) return true;
  }
  return false;
}

// Refuses a forwarding target that would send every datagram back to
// this collector (message written).
bool forwardingLoops(const Settings& settings) {
  if (settings.readsCaptureFile || settings.forwardTargets.empty()) return false;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) interfaces = nullptr;
  bool loops = false;
  for (const ForwardTargetAddress& t : settings.forwardTargets) {
    if (!isOwnSocket(t, settings, interfaces)) continue;
    std::fprintf(stderr, "forwarding target %s is this collector's own socket: every datagram would loop\n",
                 t.text.c_str());
    loops = true;
    break;
  }
  if (interfaces) freeifaddrs(interfaces);
  return loops;
}

// Asks for the receive buffer of the settings (past net.core.rmem_max
// where permitted); says once what the kernel granted when it is less.
void setReceiveBuffer(int socket, uint64_t bytes, bool* reported) {
  int asked = static_cast<int>(bytes);
  if (setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  int granted = 0;
  socklen_t length = sizeof granted;
  getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  // The kernel reports twice what it grants, its bookkeeping included.
  uint64_t usable = static_cast<uint64_t>(granted) / 2;
  if (usable >= bytes || *reported) return;
  std::fprintf(stderr, "socket receive buffer: asked for %llu bytes, got %llu (net.core.rmem_max caps it)\n",
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(usable));
  *reported = true;
}

// The sFlow sockets of the settings; an exit code when none can be used.
int openReceiveSockets(const Settings& settings, bool reusePort, int* ipv4Socket, int* ipv6Socket) {
  if (settings.listenIPv6) {
    bool creationFailed = false;
    *ipv6Socket = openIPv6Socket(settings.listenPort, &creationFailed, reusePort);
    if (creationFailed) return kExitIPv6Socket;
  }
  if (settings.listenIPv4 || (*ipv6Socket < 0 && !settings.listenExplicit))
    *ipv4Socket = openIPv4Socket(settings.listenPort, reusePort);
  if (*ipv4Socket < 0 && *ipv6Socket < 0) {
    std::fprintf(stderr, "unable to open UDP read socket\n");
    return kExitNoSocket;
  }
  bool reported = false;
  for (int socket : {*ipv4Socket, *ipv6Socket})
    if (socket >= 0) setReceiveBuffer(socket, settings.socketBufferBytes, &reported);
  return 0;
}

// Decodes one datagram of a capture file into the outputs and writes its
// decode-error report; false when standard output can no longer be written.
bool decodeOne(Decoder& decoder, const OutputBuffer& out, const Datagram& datagram, AgentStats* stats) {
  decodeDatagram(decoder, datagram, stats);
  std::string_view report = decoder.diagnostics.text();
  std::fwrite(report.data(), 1, report.size(), stderr);
  return out.writeError() == 0;
}

// The output is handed on in large blocks: when the buffer fills, when
// the next read of the capture would wait for its writer, and at the end.
// The agents' statistics are counted only when they are to be written.
int readCaptureFile(CaptureReader& reader, Decoder& decoder, OutputBuffer& out, const Settings& settings,
                    AgentStats* stats, RunCounters& counters) {
  reader.beforeWaiting([&out] { out.flush(); });
  try {
    Datagram datagram{};
    while (reader.next(datagram)) {
      ++counters.datagrams;
      if (!decodeOne(decoder, out, datagram, stats)) return outputFailed(settings, out.writeError());
    }
  } catch (const CaptureReader::Error& e) {
    out.flush();
    return captureExitCode(e.failure);
  }
  out.flush();
  return out.writeError() == 0 ? kExitEndOfCapture : outputFailed(settings, out.writeError());
}

// The signals that end a live run cleanly (INT, TERM) or ask for the
// statistics (USR1), read from a descriptor instead of interrupting.
class StopSignals {
 public:
  // Blocked before any thread starts, so that every thread inherits it.
  StopSignals() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  // The descriptor is opened after the sockets, which come first for the
  // descriptors there are; without one the signals act as by default.
  void open() {
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
  }
  ~StopSignals() {
    if (fd_ >= 0) close(fd_);
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
  }
  int fd() const { return fd_; }
  // The signal that arrived, or 0.
  int take() {
    signalfd_siginfo info{};
    return read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
  }

 private:
  sigset_t set_;
  int fd_ = -1;
};

// The receive workers of a live run and what each owns.
struct LiveRun {
  std::vector<std::unique_ptr<NetflowExporter>> exporters;
  std::vector<std::unique_ptr<Forwarder>> forwarders;
  std::vector<std::unique_ptr<Worker>> workers;
  int wakeFd = -1;  // readable once the workers are to stop

  ~LiveRun() {
    workers.clear();
    if (wakeFd >= 0) close(wakeFd);
  }
};

// The process and target lines; the agents' lines too when the workers
// have ended (while they run, each writes its own on request).
void writeLiveStats(const LiveRun& live, bool withAgents) {
  RunCounters counters;
  for (const auto& w : live.workers) {
    counters.datagrams += w->datagrams();
    counters.kernelDrops += w->kernelDrops();
    counters.ringDrops += w->ringDrops();
    counters.undecodable += w->stats().headerErrors();
    counters.untracked += w->stats().untrackedDatagrams();
  }
  std::vector<Forwarder::TargetStats> targets;
  for (const auto& f : live.forwarders)
    for (const Forwarder::TargetStats& t : f->stats()) targets.push_back(t);
  writeStats(counters, targets);
  if (!withAgents) return;
  for (const auto& w : live.workers) {
    std::string lines;
    w->stats().writeLines(lines);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
  }
}

// Runs the workers until a stop signal, until waiting on the sockets
// fails, or until standard output is gone; then stops them cleanly: what
// was received is decoded or sent on and written out whole.
int receive(LiveRun& live, StopSignals& signals, const Settings& settings) {
  for (auto& w : live.workers) w->start();
  int code = 0;
  for (bool stopping = false; !stopping;) {
    pollfd wait{signals.fd(), POLLIN, 0};
    if (poll(&wait, signals.fd() >= 0 ? 1 : 0, 100) > 0) {
      int signal = signals.take();
      if (signal == SIGINT || signal == SIGTERM) stopping = true;
      if (signal == SIGUSR1) {
        writeLiveStats(live, false);
        for (auto& w : live.workers) w->requestStats();
      }
    }
    for (const auto& w : live.workers) {
      if (w->outputError() != 0) {
        code = outputFailed(settings, w->outputError());
        stopping = true;
        break;
      }
      if (w->waitFailed()) {
        code = kExitSelect;
        stopping = true;
        break;
      }
    }
  }
  const uint64_t one = 1;
  if (write(live.wakeFd, &one, sizeof one) < 0) std::fprintf(stderr, "cannot stop the workers: %s\n", std::strerror(errno));
  for (auto& w : live.workers) w->join();
  for (auto& f : live.forwarders) f->finish();
  for (const auto& w : live.workers)
    if (code == 0 && w->outputError() != 0) code = outputFailed(settings, w->outputError());
  return code;
}

// Opens the NetFlow exporter of the settings, if any; an exit code when
// it cannot be.
int openExporter(const Settings& settings, NetflowExporter& exporter) {
  if (!settings.netflowConfigured()) return 0;
  switch (exporter.open(settings.netflowCollectorAddress, settings.netflowCollectorPort)) {
    case NetflowExporter::OpenResult::opened: return 0;
    case NetflowExporter::OpenResult::socketFailed:
      std::fprintf(stderr, "netflow output socket open failed\n");
      return kExitNetflowSocket;
    case NetflowExporter::OpenResult::connectFailed:
      std::fprintf(stderr, "connect() to netflow output socket failed\n");
      return kExitNetflowConnect;
  }
  return 0;
}

// The pcap stream's file header, before any record; an exit code when it
// cannot be written.
int writePcapHeader(const Settings& settings) {
  if (settings.outputMode != kOutputPcap) return 0;
  OutputBuffer none(1);
  if (PcapSink(none, settings).writeFileHeader(1)) return 0;
  std::fprintf(stderr, "failed to write tcpdump header: %s\n", std::strerror(errno));
  return kExitCannotOpen;
}

int runCaptureFile(const Settings& settings) {
  // Forwarding targets are opened (and checked) as for a live run, though
  // a capture file is decoded, not forwarded.
  Forwarder forwarder;
  if (!forwarder.open(settings.forwardTargets, kForwardQueueBytes)) return kExitForwardTarget;
  const std::string& name = settings.captureFileName;
  FILE* captureFile = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (!captureFile) {
    std::fprintf(stderr, "cannot open %s : %s\n", name.c_str(), std::strerror(errno));
    return kExitCannotOpen;
  }
  CaptureReader reader(captureFile, name, static_cast<uint32_t>(settings.pcapRecordPad));
  try {
    reader.readFileHeader();
  } catch (const CaptureReader::Error& e) {
    return captureExitCode(e.failure);
  }
  NetflowExporter exporter;
  if (int code = openExporter(settings, exporter)) return code;
  if (int code = writePcapHeader(settings)) return code;

  OutputBuffer out(1);
  Outputs outputs(settings, out, &exporter);
  Decoder decoder(settings.vlanFilter, outputs.fields(), outputs.samples());
  auto stats = std::make_unique<AgentStats>();
  RunCounters counters;
  int code = readCaptureFile(reader, decoder, out, settings, settings.printStats ? stats.get() : nullptr, counters);
  if (settings.printStats) {
    counters.undecodable = stats->headerErrors();
    counters.untracked = stats->untrackedDatagrams();
    writeStats(counters, forwarder.stats());
    std::string lines;
    stats->writeLines(lines);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
  }
  return code;
}

int runLive(const Settings& settings) {
  // The stop signals are blocked before any thread starts, and taken by a
  // descriptor opened once the sockets are.
  StopSignals signals;
  // Shared by the workers, so made before them and gone after them.
  std::mutex outputLock;
  ReportLimiter limiter;
  LiveRun live;
  const uint32_t n = settings.workers;
  for (uint32_t i = 0; i < n; ++i) {
    live.forwarders.push_back(std::make_unique<Forwarder>());
    if (!live.forwarders.back()->open(settings.forwardTargets, kForwardQueueBytes)) return kExitForwardTarget;
  }
  // Each worker its own sockets; several share the port.
  std::vector<std::pair<int, int>> sockets;
  for (uint32_t i = 0; i < n; ++i) {
    int ipv4Socket = -1, ipv6Socket = -1;
    if (int code = openReceiveSockets(settings, n > 1, &ipv4Socket, &ipv6Socket)) {
      for (auto [a, b] : sockets) {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
      }
      return code;
    }
    sockets.emplace_back(ipv4Socket, ipv6Socket);
  }
  for (uint32_t i = 0; i < n && settings.netflowConfigured(); ++i) {
    live.exporters.push_back(std::make_unique<NetflowExporter>());
    if (int code = openExporter(settings, *live.exporters.back())) return code;
  }
  signals.open();
  live.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (int code = writePcapHeader(settings)) return code;

  for (uint32_t i = 0; i < n; ++i) {
    NetflowExporter* exporter = live.exporters.empty() ? nullptr : live.exporters[i].get();
    live.workers.push_back(std::make_unique<Worker>(settings, sockets[i].first, sockets[i].second, live.wakeFd,
                                                    outputLock, exporter, *live.forwarders[i], limiter));
  }
  int code = receive(live, signals, settings);
  if (settings.printStats) writeLiveStats(live, true);
  return code;
}

}  // namespace

int runSflowdump(int argc, char** argv) {
  // A closed output pipe must surface as a write error, not kill the process.
  signal(SIGPIPE, SIG_IGN);

  Settings settings;
  if (int code = parseCommandLine(argc, argv, settings)) return code;
  if (forwardingLoops(settings)) return kExitForwardTarget;
  return settings.readsCaptureFile ? runCaptureFile(settings) : runLive(settings);
}
