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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_line.h"
#include "run/report_limiter.h"
#include "app/sflowdump.h"
#include "datagram/agent_stats.h"
#include "datagram/driver.h"
#include "input/accept_list.h"
#include "input/capture_file.h"
#include "input/forwarder.h"
#include "input/rejected_senders.h"
#include "input/udp_receiver.h"
#include "metrics/http_endpoint.h"
#include "metrics/snapshot.h"
#include "output/transport/kafka_producer.h"
#include "output/outputs.h"
#include "run/replay_pacer.h"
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
  // With -A, the tables of the senders refused.
  std::vector<const RejectedSenders*> rejected;
};

// With -A, the " rejected=N" key of the process line.
std::string rejectedKey(const std::vector<const RejectedSenders*>& tables, bool acceptListGiven) {
  if (!acceptListGiven) return "";
  uint64_t total = 0;
  for (const RejectedSenders* t : tables) total += t->total();
  return " rejected=" + std::to_string(total);
}

// A line per refused sender, in the order the senders came; a sender
// refused by several workers is summed into one line.
std::string rejectedSenderLines(const std::vector<const RejectedSenders*>& tables) {
  std::vector<std::pair<std::string, uint64_t>> senders;
  std::unordered_map<std::string, size_t> position;
  char text[48];
  for (const RejectedSenders* t : tables) {
    for (size_t i = 0, n = t->senders(); i < n; ++i) {
      auto [at, added] = position.emplace(sourceToText(t->sender(i), text), senders.size());
      if (added) senders.emplace_back(at->first, 0);
      senders[at->second].second += t->datagrams(i);
    }
  }
  std::string lines;
  for (const auto& [sender, datagrams] : senders)
    lines += "stats rejected_sender=" + sender + " datagrams=" + std::to_string(datagrams) + "\n";
  return lines;
}

// The Kafka line of the statistics.
std::string kafkaStatsLine(const Settings& settings, const KafkaProducer& producer) {
  KafkaProducer::Counts c = producer.counts();
  return "stats kafka topic=" + settings.kafka.topic + " produced=" + std::to_string(c.produced) +
         " delivered=" + std::to_string(c.delivered) + " dropped=" + std::to_string(c.dropped) +
         " failed=" + std::to_string(c.failed) + " last_error=" + c.lastError + "\n";
}

// The "stats KEY=VALUE ..." lines: the process, each forwarding target,
// each refused sender and the Kafka producer (may be null); the agents'
// lines follow.
void writeStats(const RunCounters& run, const std::vector<Forwarder::TargetStats>& targets, const Settings& settings,
                const KafkaProducer* producer) {
  const bool acceptListGiven = settings.acceptListGiven;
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
                      " untracked_datagrams=" + std::to_string(run.untracked) +
                      rejectedKey(run.rejected, acceptListGiven) + "\n";
  for (const Forwarder::TargetStats& t : targets)
    lines += "stats target=" + t.target + " sent=" + std::to_string(t.sent) + " dropped=" + std::to_string(t.dropped) +
             " errors=" + std::to_string(t.errors) +
             (t.keepsSource ? " unspoofed=" + std::to_string(t.unspoofed) : "") + "\n";
  lines += rejectedSenderLines(run.rejected);
  if (producer) lines += kafkaStatsLine(settings, *producer);
  std::fwrite(lines.data(), 1, lines.size(), stderr);
}

// The NetFlow line of the statistics, when exporting.
void writeNetflowStats(const Settings& settings, const std::vector<const NetflowExporter*>& exporters) {
  const std::string line = netflowStatsLine(settings.netflowVersion, exporters);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The forwarding targets' sockets; an exit code when one cannot be had.
int openForwarder(Forwarder& forwarder, const Settings& settings) {
  switch (forwarder.open(settings.forwardTargets, kForwardQueueBytes, settings.forwardKeepsSource)) {
    case Forwarder::OpenResult::opened: return 0;
    case Forwarder::OpenResult::socketFailed: return kExitForwardTarget;
    case Forwarder::OpenResult::rawSocketFailed: return kExitRawSocket;
  }
  return kExitForwardTarget;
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
// Returns what was granted.
uint64_t setReceiveBuffer(int socket, uint64_t bytes, bool* reported) {
  int asked = static_cast<int>(bytes);
  if (setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  int granted = 0;
  socklen_t length = sizeof granted;
  getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  // The kernel reports twice what it grants, its bookkeeping included.
  uint64_t usable = static_cast<uint64_t>(granted) / 2;
  if (usable >= bytes || *reported) return usable;
  std::fprintf(stderr, "socket receive buffer: asked for %llu bytes, got %llu (net.core.rmem_max caps it)\n",
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(usable));
  *reported = true;
  return usable;
}

// Says that the sockets asked for cannot all be had, after closing the
// one that is open.
int noReceiveSocket(int* ipv4Socket, int* ipv6Socket) {
  for (int* socket : {ipv4Socket, ipv6Socket}) {
    if (*socket >= 0) close(*socket);
    *socket = -1;
  }
  std::fprintf(stderr, "unable to open UDP read socket\n");
  return kExitNoSocket;
}

// The sFlow sockets of the settings; an exit code when one that was asked
// for cannot be had (none is left open then). Without an explicit choice
// IPv4 stands in for an IPv6 socket that failed; with one (-6, +4) every
// family asked for must bind.
int openReceiveSockets(const Settings& settings, bool reusePort, int* ipv4Socket, int* ipv6Socket) {
  if (settings.listenIPv6) {
    bool creationFailed = false;
    *ipv6Socket = openIPv6Socket(settings.listenPort, &creationFailed, reusePort);
    if (creationFailed) return kExitIPv6Socket;
    if (*ipv6Socket < 0 && settings.listenExplicit) return noReceiveSocket(ipv4Socket, ipv6Socket);
  }
  if (settings.listenIPv4 || (*ipv6Socket < 0 && !settings.listenExplicit)) {
    *ipv4Socket = openIPv4Socket(settings.listenPort, reusePort);
    if (*ipv4Socket < 0) return noReceiveSocket(ipv4Socket, ipv6Socket);
  }
  if (*ipv4Socket < 0 && *ipv6Socket < 0) return noReceiveSocket(ipv4Socket, ipv6Socket);
  return 0;
}

void closeSockets(const std::vector<std::pair<int, int>>& sockets) {
  for (auto [ipv4Socket, ipv6Socket] : sockets) {
    if (ipv4Socket >= 0) close(ipv4Socket);
    if (ipv6Socket >= 0) close(ipv6Socket);
  }
}

// Several workers' sockets form a reuseport group, which any later socket
// with SO_REUSEPORT could join, taking part of the datagrams. A socket
// bound without it fails wherever any other socket holds the port, so
// one is bound first and closed again: a port that another collector
// holds is refused as it is for a single socket.
int refuseTakenPort(const Settings& settings) {
  int ipv4Socket = -1, ipv6Socket = -1;
  int code = openReceiveSockets(settings, false, &ipv4Socket, &ipv6Socket);
  closeSockets({{ipv4Socket, ipv6Socket}});
  return code;
}

// Keeps each sender on one worker whatever its source port (the kernel
// would hash the port too); said once when the kernel refuses.
void steerBySender(const std::vector<std::pair<int, int>>& sockets) {
  const auto n = static_cast<uint32_t>(sockets.size());
  const auto [ipv4Socket, ipv6Socket] = sockets.front();
  int error = 0;
  if (ipv4Socket >= 0 && !steerBySenderAddress(ipv4Socket, false, n)) error = errno;
  if (ipv6Socket >= 0 && !steerBySenderAddress(ipv6Socket, true, n)) error = errno;
  if (error == 0) return;
  std::fprintf(stderr,
               "-w: datagrams cannot be steered by sender address (SO_ATTACH_REUSEPORT_CBPF: %s): the kernel spreads "
               "them by source port too, so an agent that sends from several ports is split over the workers, with "
               "a statistics line and loss counts in each\n",
               std::strerror(error));
}

// Each worker its own sockets, bound in the workers' order (the index of
// each in its reuseport group); several share the port, steered by the
// sender's address. An exit code when they cannot be had (none left open).
// *granted: the smallest receive buffer the kernel granted.
int openWorkerSockets(const Settings& settings, uint32_t workers, std::vector<std::pair<int, int>>& sockets,
                      uint64_t* granted) {
  const bool shared = workers > 1;
  if (shared)
    if (int code = refuseTakenPort(settings)) return code;
  for (uint32_t i = 0; i < workers; ++i) {
    int ipv4Socket = -1, ipv6Socket = -1;
    if (int code = openReceiveSockets(settings, shared, &ipv4Socket, &ipv6Socket)) {
      closeSockets(sockets);
      sockets.clear();
      return code;
    }
    sockets.emplace_back(ipv4Socket, ipv6Socket);
  }
  if (shared) steerBySender(sockets);
  bool reported = false;
  for (auto [ipv4Socket, ipv6Socket] : sockets) {
    for (int socket : {ipv4Socket, ipv6Socket}) {
      if (socket < 0) continue;
      uint64_t usable = setReceiveBuffer(socket, settings.socketBufferBytes, &reported);
      if (*granted == 0 || usable < *granted) *granted = usable;
    }
  }
  return 0;
}

// Decodes one datagram of a capture file into the outputs and writes its
// decode-error report; the NetFlow export sends what the datagram filled.
// False when standard output can no longer be written.
bool decodeOne(Decoder& decoder, Outputs& outputs, const OutputBuffer& out, const Datagram& datagram,
               AgentStats* stats) {
  decodeDatagram(decoder, datagram, stats);
  std::string_view report = decoder.diagnostics.text();
  if (!report.empty()) std::fwrite(report.data(), 1, report.size(), stderr);
  outputs.flush();
  return out.writeError() == 0;
}

// A signal's action for as long as the object lives; the previous one is
// put back after.
class SignalAction {
 public:
  SignalAction(int signal, void (*handler)(int), int flags) : signal_(signal) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, &previous_);
  }
  ~SignalAction() { sigaction(signal_, &previous_, nullptr); }
  SignalAction(const SignalAction&) = delete;
  SignalAction& operator=(const SignalAction&) = delete;

 private:
  int signal_;
  struct sigaction previous_;
};

// While a capture is read, SIGINT and SIGTERM end the reading instead of
// the process: what was read is written out whole (and delivered, with
// Kafka), the statistics follow, and the run ends with 128 + the signal.
// Both are blocked from the start of the run, so that every thread made
// after (the Kafka producer's, the forwarding targets') inherits it, and
// taken from a descriptor that the reader and a paced replay wait on.
class CaptureStop {
 public:
  CaptureStop() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM}) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  // The descriptor is opened after the capture file, which comes first
  // for the descriptors there are; without one the signals act as by
  // default.
  void open() {
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  // A signal that came once the reading had ended is dropped, not acted on.
  ~CaptureStop() {
    if (fd_ >= 0) {
      take();
      close(fd_);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  CaptureStop(const CaptureStop&) = delete;
  CaptureStop& operator=(const CaptureStop&) = delete;

  // Readable once a stop signal is pending; -1 without one.
  int fd() const { return fd_; }
  // Whether a stop signal is pending (it stays pending for exitCode());
  // once it was, seen() says so without asking the descriptor.
  bool pending() {
    pollfd wait{fd_, POLLIN, 0};
    if (fd_ >= 0 && poll(&wait, 1, 0) > 0) seen_ = true;
    return seen_;
  }
  bool seen() const { return seen_; }
  // The exit code of a run that the signal stopped.
  int exitCode() {
    take();
    return signal_ != 0 ? kExitSignalBase + signal_ : kExitEndOfCapture;
  }

 private:
  void take() {
    signalfd_siginfo info{};
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (signal_ == 0) signal_ = static_cast<int>(info.ssi_signo);
  }

  sigset_t set_;
  sigset_t previous_;
  int fd_ = -1;
  int signal_ = 0;  // the first stop signal taken
  bool seen_ = false;
};

// The exit code of a capture that cannot be read on, or was stopped.
int captureExitCode(CaptureReader::Failure failure, CaptureStop& stop) {
  switch (failure) {
    case CaptureReader::Failure::headerUnreadable: return kExitCaptureHeader;
    case CaptureReader::Failure::notACaptureFile: return kExitCaptureMagic;
    case CaptureReader::Failure::recordHeaderUnreadable: return kExitCaptureRecordHeader;
    case CaptureReader::Failure::padUnreadable: return kExitCapturePad;
    case CaptureReader::Failure::recordUnreadable: return kExitCaptureRecord;
    case CaptureReader::Failure::malformedPcapng: return kExitMalformedPcapng;
    case CaptureReader::Failure::stopped: return stop.exitCode();
  }
  return kExitCaptureRecord;
}

// The statistics asked for by SIGUSR1 during a capture run with -S; set
// only by the handler, taken by the reading loop at its next datagram.
volatile sig_atomic_t captureStatsAsked = 0;
void askCaptureStats(int) { captureStatsAsked = 1; }

// What a capture run does with each datagram it reads.
struct CaptureRun {
  Decoder& decoder;
  Outputs& outputs;
  OutputBuffer& out;
  AgentStats* stats;           // counted only when they are to be written
  const AcceptList* accepted;  // null: every sender
  RejectedSenders& rejected;
  Forwarder& forwarder;  // with targets, the capture is replayed to them
  ReplayPacer pacer;
  bool decodes;  // false when replaying alone
  CaptureStop& stop;
  std::function<void(const RunCounters&)> writeStats;  // with -S: the statistics so far
};

// Sends the datagram to the forwarding targets when it is due, from the
// sender the capture shows; waits for room rather than drop it.
// The output is handed on before the wait. False when a stop signal came
// before the datagram was due.
bool replay(CaptureRun& run, const Datagram& datagram) {
  if (!run.pacer.waitUntilDue(datagram.timeMicros, [&run] { run.out.flush(); }, run.stop.fd())) return false;
  run.forwarder.waitForRoom(datagram.size);
  run.forwarder.forward(datagram.bytes, datagram.size, datagram.source, datagram.sourcePort);
  return true;
}

// Counts a datagram of a sender the accept list refuses; false for it.
bool acceptsSender(CaptureRun& run, const Datagram& datagram) {
  if (!run.accepted || run.accepted->accepts(datagram.source)) return true;
  run.rejected.count(datagram.source);
  return false;
}

// The output is handed on in large blocks: when the buffer fills, when
// the next read of the capture would wait for its writer, before a paced
// replay waits, and at the end. A stop signal ends the reading before the
// next read or datagram due; what was decoded is written out whole.
int readCaptureFile(CaptureReader& reader, CaptureRun& run, const Settings& settings, RunCounters& counters) {
  OutputBuffer& out = run.out;
  reader.beforeWaiting([&out] { out.flush(); });
  bool stopped = false;
  try {
    Datagram datagram{};
    while (reader.next(datagram)) {
      if (captureStatsAsked && run.writeStats) {
        captureStatsAsked = 0;
        run.writeStats(counters);
      }
      ++counters.datagrams;
      if (!acceptsSender(run, datagram)) continue;
      if (run.forwarder.hasTargets() && !replay(run, datagram)) {
        stopped = true;
        break;
      }
      if (run.decodes && !decodeOne(run.decoder, run.outputs, out, datagram, run.stats))
        return outputFailed(settings, out.writeError());
      // A stop signal that ended a wait for room in the Kafka queue.
      if (run.stop.seen()) {
        stopped = true;
        break;
      }
    }
  } catch (const CaptureReader::Error& e) {
    run.outputs.flush();
    out.flush();
    if (e.failure != CaptureReader::Failure::stopped) return captureExitCode(e.failure, run.stop);
    stopped = true;
  }
  out.flush();
  if (out.writeError() != 0) return outputFailed(settings, out.writeError());
  return stopped ? run.stop.exitCode() : kExitEndOfCapture;
}

// The signals that end a live run cleanly (INT, TERM), ask for the
// statistics (USR1) or for the accept list's file to be read again (HUP),
// read from a descriptor instead of interrupting.
class StopSignals {
 public:
  // Blocked before any thread starts, so that every thread inherits it.
  // With `rereads`, SIGHUP too (the accept list's file is read again, or
  // nothing is done).
  explicit StopSignals(bool rereads) {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&set_, s);
    if (rereads) sigaddset(&set_, SIGHUP);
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
  LiveRun(const Settings& s, KafkaProducer* p) : settings(s), producer(p) {}
  const Settings& settings;
  KafkaProducer* producer;  // shared by the workers; may be null
  std::vector<std::unique_ptr<NetflowExporter>> exporters;
  std::vector<std::unique_ptr<Forwarder>> forwarders;
  std::vector<std::unique_ptr<Worker>> workers;
  int wakeFd = -1;  // readable once the workers are to stop
  uint64_t receiveBufferBytes = 0;  // the smallest granted

  ~LiveRun() {
    workers.clear();
    if (wakeFd >= 0) close(wakeFd);
  }
};

// Each worker forwards to every target of the command line, in its order:
// one line per target, the workers' counts summed.
std::vector<Forwarder::TargetStats> mergedTargetStats(const std::vector<std::unique_ptr<Forwarder>>& forwarders) {
  std::vector<Forwarder::TargetStats> targets;
  for (const auto& f : forwarders) {
    std::vector<Forwarder::TargetStats> own = f->stats();
    if (targets.empty()) {
      targets = std::move(own);
      continue;
    }
    for (size_t i = 0; i < targets.size() && i < own.size(); ++i) {
      targets[i].sent += own[i].sent;
      targets[i].dropped += own[i].dropped;
      targets[i].errors += own[i].errors;
      targets[i].unspoofed += own[i].unspoofed;
    }
  }
  return targets;
}

// The process and target lines; the agents' lines too when the workers
// have ended (while they run, each writes its own on request).
void writeLiveStats(const LiveRun& live, bool withAgents) {
  RunCounters counters;
  for (const auto& w : live.workers) {
    counters.datagrams += w->datagrams();
    counters.kernelDrops += w->kernelDrops();
    counters.ringDrops += w->ringDrops();
    counters.undecodable += w->stats().headerErrors() + w->emptyDatagrams();
    counters.untracked += w->stats().untrackedDatagrams();
    counters.rejected.push_back(&w->rejected());
  }
  writeStats(counters, mergedTargetStats(live.forwarders), live.settings, live.producer);
  std::vector<const NetflowExporter*> exporters;
  for (const auto& e : live.exporters) exporters.push_back(e.get());
  writeNetflowStats(live.settings, exporters);
  if (!withAgents) return;
  for (const auto& w : live.workers) {
    std::string lines;
    w->stats().writeLines(lines);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
  }
}

// The process's figures for the metrics endpoint, read while the workers
// run.
HealthFigures liveHealth(const LiveRun& live) {
  HealthFigures h;
  h.workers = static_cast<uint32_t>(live.workers.size());
  for (const auto& w : live.workers) {
    h.datagrams += w->datagrams();
    h.kernelDrops += w->kernelDrops();
    h.ringDrops += w->ringDrops();
    h.undecodable += w->stats().headerErrors() + w->emptyDatagrams();
    h.emptyDatagrams += w->emptyDatagrams();
    h.untrackedDatagrams += w->stats().untrackedDatagrams();
    h.rejected += w->rejected().total();
  }
  h.acceptListGiven = live.settings.acceptListGiven;
  h.receiveBufferBytes = live.receiveBufferBytes;
  // The targets of every worker's forwarder, summed per target.
  for (const auto& f : live.forwarders) {
    std::vector<Forwarder::TargetStats> stats = f->stats();
    for (size_t i = 0; i < stats.size(); ++i) {
      if (h.targets.size() <= i) h.targets.push_back({stats[i].target});
      h.targets[i].sent += stats[i].sent;
      h.targets[i].dropped += stats[i].dropped;
      h.targets[i].errors += stats[i].errors;
      h.targets[i].keepsSource = stats[i].keepsSource;
      h.targets[i].unspoofed += stats[i].unspoofed;
    }
  }
  for (const auto& e : live.exporters) {
    if (!e->isOpen()) continue;
    const NetflowExporter::Counts c = e->counts();
    h.hasNetflow = true;
    h.netflow.collector = e->collector();
    h.netflow.version = live.settings.netflowVersion;
    h.netflow.messages += c.messages;
    h.netflow.records += c.records;
    h.netflow.sendErrors += c.sendErrors;
  }
  if (live.producer) {
    KafkaProducer::Counts c = live.producer->counts();
    h.hasKafka = true;
    h.kafka = {live.settings.kafka.topic, c.produced, c.delivered, c.dropped, c.failed};
  }
  return h;
}

// How long a scrape waits for the workers' snapshots; a worker that does
// not come to it in time (its output blocked) shows its last one.
constexpr std::chrono::milliseconds kSnapshotWait{250};

// The metrics page: every worker asked for its snapshot at once, then the
// snapshots merged.
void renderLiveMetrics(const LiveRun& live, std::string& page) {
  std::vector<uint64_t> requested;
  for (const auto& w : live.workers) requested.push_back(w->requestMetrics());
  std::vector<WorkerSnapshot> snapshots(live.workers.size());
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotWait;
  for (size_t i = 0; i < live.workers.size(); ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    live.workers[i]->readMetrics(requested[i], std::max(left, std::chrono::milliseconds(0)), snapshots[i]);
  }
  renderMetrics(liveHealth(live), snapshots, page);
}

// -M: the endpoint, serving until it is destroyed; an exit code when it
// cannot be had.
int startMetricsEndpoint(const LiveRun& live, std::unique_ptr<MetricsEndpoint>* endpoint) {
  const MetricsSettings& m = live.settings.metrics;
  if (!m.enabled) return 0;
  std::string error;
  *endpoint = MetricsEndpoint::start(m.host, m.port, [&live](std::string& page) { renderLiveMetrics(live, page); },
                                     &error);
  if (*endpoint) return 0;
  std::fprintf(stderr, "%s\n", error.c_str());
  return kExitMetricsEndpoint;
}

// -A @file, again: the new list replaces the old one for every worker; a
// file that cannot be read or is malformed leaves the old one in force.
void rereadAcceptList(const Settings& settings, PublishedAcceptList& published) {
  std::string error;
  std::shared_ptr<const AcceptList> list = loadAcceptList(settings.acceptList, &error);
  if (!list) {
    std::fprintf(stderr, "%s; the previous accept list stays in force\n", error.c_str());
    return;
  }
  published.publish(std::move(list));
}

// -A @file is read again on SIGHUP.
bool rereadsAcceptList(const Settings& settings) {
  return settings.acceptListGiven && !settings.acceptList.empty() && settings.acceptList[0] == '@';
}

// SIGHUP is taken (not ending the run) with -A @file, and with -M: a
// collector serving metrics runs as a service, whose reload must not stop
// it.
bool takesHangup(const Settings& settings) { return rereadsAcceptList(settings) || settings.metrics.enabled; }

// What the receive threads counted and do not write themselves, within
// the report limit; the count of reports held back once its second is over.
void reportReceiveFailures(const LiveRun& live, ReportLimiter& limiter) {
  const int64_t now = monotonicMicros();
  for (const auto& w : live.workers) w->reportReceiveFailures(now);
  limiter.tick(now);
}

// Runs the workers until a stop signal, until waiting on the sockets
// fails, or until standard output is gone; then stops them cleanly: what
// was received is decoded or sent on and written out whole. Every tenth
// of a second, and at the end, the receive threads' failures are reported.
int receive(LiveRun& live, StopSignals& signals, const Settings& settings, PublishedAcceptList& accepted,
            ReportLimiter& limiter) {
  for (auto& w : live.workers) w->start();
  int code = 0;
  for (bool stopping = false; !stopping;) {
    pollfd wait{signals.fd(), POLLIN, 0};
    const bool signalled = poll(&wait, signals.fd() >= 0 ? 1 : 0, 100) > 0;
    reportReceiveFailures(live, limiter);
    if (signalled) {
      int signal = signals.take();
      if (signal == SIGINT || signal == SIGTERM) stopping = true;
      if (signal == SIGHUP && rereadsAcceptList(settings)) rereadAcceptList(settings, accepted);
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
        std::fputs("poll() returned -1\n", stderr);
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
  reportReceiveFailures(live, limiter);
  limiter.finish();
  for (const auto& w : live.workers)
    if (code == 0 && w->outputError() != 0) code = outputFailed(settings, w->outputError());
  return code;
}

// Opens the NetFlow exporter of the settings, if any; an exit code when
// it cannot be.
int openExporter(const Settings& settings, NetflowExporter& exporter) {
  if (!settings.netflowConfigured()) return 0;
  switch (exporter.open(settings)) {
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

// Sends what is still queued, says what was not delivered, and turns a
// loss into the exit code of a run that otherwise ended well.
int finishKafka(KafkaProducer* producer, int code) {
  if (!producer) return code;
  producer->finish();
  KafkaProducer::Counts c = producer->counts();
  uint64_t lost = c.dropped + c.failed;
  if (lost == 0) return code;
  std::fprintf(stderr,
               "kafka: %llu of %llu messages not delivered: %llu dropped with the local queue full, %llu failed "
               "(last error %s)\n",
               static_cast<unsigned long long>(lost), static_cast<unsigned long long>(c.produced + c.dropped),
               static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.failed),
               c.lastError.c_str());
  return code == 0 ? kExitKafkaUndelivered : code;
}

// The Kafka producer of the settings, if any (its threads inherit the
// signal mask of the caller); an exit code when the client refuses them.
int openKafka(const Settings& settings, std::unique_ptr<KafkaProducer>* producer,
              KafkaProducer::WhenQueueFull whenFull = {}) {
  if (!settings.kafka.enabled()) return 0;
  std::string error;
  *producer = KafkaProducer::create(settings.kafka, &error, std::move(whenFull));
  if (*producer) return 0;
  std::fprintf(stderr, "%s\n", error.c_str());
  return kExitKafkaSetup;
}

int runCaptureFile(const Settings& settings, const std::shared_ptr<const AcceptList>& accepted) {
  // Before any thread is made; gone after the producer and the forwarder.
  CaptureStop stop;
  std::unique_ptr<KafkaProducer> kafka;
  // A capture loses nothing to a full queue: it waits, until a stop signal.
  if (int code = openKafka(settings, &kafka, {.waits = true, .stopRequested = [&stop] { return stop.pending(); }}))
    return code;
  KafkaProducer* producer = kafka.get();
  // With forwarding targets the capture is replayed to them (and decoded
  // only with an output option after -f).
  Forwarder forwarder;
  if (int code = openForwarder(forwarder, settings)) return code;
  const std::string& name = settings.captureFileName;
  FILE* captureFile = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (!captureFile) {
    std::fprintf(stderr, "cannot open %s : %s\n", name.c_str(), std::strerror(errno));
    return kExitCannotOpen;
  }
  stop.open();
  CaptureReader reader(captureFile, name, static_cast<uint32_t>(settings.pcapRecordPad));
  reader.stopWhenReadable(stop.fd());
  try {
    reader.readFileHeader();
  } catch (const CaptureReader::Error& e) {
    return captureExitCode(e.failure, stop);
  }
  NetflowExporter exporter;
  if (int code = openExporter(settings, exporter)) return code;
  if (int code = writePcapHeader(settings)) return code;

  OutputBuffer out(1);
  out.sendLinesTo(producer);
  Outputs outputs(settings, out, &exporter);
  Decoder decoder(settings.vlanFilter, outputs.fields(), outputs.samples());
  auto stats = std::make_unique<AgentStats>();
  auto rejected = std::make_unique<RejectedSenders>();
  auto writeCaptureStats = [&](RunCounters counters) {
    counters.undecodable = stats->headerErrors();
    counters.untracked = stats->untrackedDatagrams();
    counters.rejected.push_back(rejected.get());
    writeStats(counters, forwarder.stats(), settings, producer);
    writeNetflowStats(settings, {&exporter});
    std::string lines;
    stats->writeLines(lines);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
  };
  CaptureRun run{decoder,
                 outputs,
                 out,
                 settings.printStats ? stats.get() : nullptr,
                 accepted.get(),
                 *rejected,
                 forwarder,
                 ReplayPacer(settings.replaySpeed),
                 !forwarder.hasTargets() || settings.decodesForwarded,
                 stop,
                 nullptr};
  if (settings.printStats) run.writeStats = writeCaptureStats;
  // With -S, SIGUSR1 writes the statistics so far and the run goes on (a
  // read in progress is resumed); without -S it is ignored rather than
  // ending the run.
  const SignalAction statsSignal(SIGUSR1, settings.printStats ? askCaptureStats : SIG_IGN, SA_RESTART);
  RunCounters counters;
  int code = readCaptureFile(reader, run, settings, counters);
  forwarder.finish();
  exporter.finish();
  code = finishKafka(producer, code);
  if (settings.printStats) writeCaptureStats(counters);
  return code;
}


int runLive(const Settings& settings, const std::shared_ptr<const AcceptList>& acceptList) {
  // The stop signals are blocked before any thread starts, and taken by a
  // descriptor opened once the sockets are.
  StopSignals signals(takesHangup(settings));
  // Read by the workers, so made before them and gone after them.
  PublishedAcceptList accepted;
  accepted.publish(acceptList);
  // Shared by the workers, so made before them and gone after them.
  std::unique_ptr<KafkaProducer> kafka;
  if (int code = openKafka(settings, &kafka)) return code;
  KafkaProducer* producer = kafka.get();
  std::mutex outputLock;
  ReportLimiter limiter;
  LiveRun live(settings, producer);
  const uint32_t n = settings.workers;
  for (uint32_t i = 0; i < n; ++i) {
    live.forwarders.push_back(std::make_unique<Forwarder>());
    if (int code = openForwarder(*live.forwarders.back(), settings)) return code;
  }
  std::vector<std::pair<int, int>> sockets;
  if (int code = openWorkerSockets(settings, n, sockets, &live.receiveBufferBytes)) return code;
  for (uint32_t i = 0; i < n && settings.netflowConfigured(); ++i) {
    live.exporters.push_back(std::make_unique<NetflowExporter>());
    if (int code = openExporter(settings, *live.exporters.back())) return code;
    live.exporters.back()->reportWith(*live.exporters.front());
  }
  signals.open();
  live.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (int code = writePcapHeader(settings)) return code;

  for (uint32_t i = 0; i < n; ++i) {
    NetflowExporter* exporter = live.exporters.empty() ? nullptr : live.exporters[i].get();
    live.workers.push_back(std::make_unique<Worker>(settings, sockets[i].first, sockets[i].second, live.wakeFd,
                                                    outputLock, exporter, *live.forwarders[i], limiter, accepted,
                                                    producer));
  }
  // Serves from before the workers start until they have ended.
  std::unique_ptr<MetricsEndpoint> endpoint;
  if (int code = startMetricsEndpoint(live, &endpoint)) return code;
  int code = finishKafka(producer, receive(live, signals, settings, accepted, limiter));
  endpoint.reset();
  for (auto& e : live.exporters) e->finish();
  if (settings.printStats) writeLiveStats(live, true);
  return code;
}

}  // namespace

int runSflowdump(int argc, char** argv) {
  // A closed output pipe must surface as a write error, not kill the process.
  signal(SIGPIPE, SIG_IGN);

  Settings settings;
  bool answered = false;
  int code = parseCommandLine(argc, argv, settings, &answered);
  if (code != 0 || answered) return code;
  if (forwardingLoops(settings)) return kExitForwardTarget;
  std::shared_ptr<const AcceptList> acceptList;
  if (settings.acceptListGiven) {
    std::string error;
    acceptList = loadAcceptList(settings.acceptList, &error);
    if (!acceptList) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return kExitUsage;
    }
  }
  return settings.readsCaptureFile ? runCaptureFile(settings, acceptList) : runLive(settings, acceptList);
}
