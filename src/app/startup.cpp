// Start-up: the command line, the inputs and outputs built once, then the
// capture run or the live workers (src/run/). Every exit code is chosen
// here.
#include <signal.h>
#include <sys/eventfd.h>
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
#include "app/exit_codes.h"
#include "app/sflowdump.h"
#include "input/accept_list.h"
#include "input/capture_file.h"
#include "input/forwarder.h"
#include "input/rejected_senders.h"
#include "input/udp_receiver.h"
#include "metrics/http_endpoint.h"
#include "metrics/snapshot.h"
#include "output/transport/kafka_producer.h"
#include "output/outputs.h"
#include "run/capture_run.h"
#include "run/live_pool.h"
#include "run/pipeline.h"
#include "run/statistics_lines.h"

namespace {

// The queue of each forwarding target: about 9000 datagrams of 900 bytes.
constexpr size_t kForwardQueueBytes = 8 << 20;

// The forwarding targets' sockets; an exit code when one cannot be had.
int openForwarder(Forwarder& forwarder, const Settings& settings) {
  switch (forwarder.open(settings.forwardTargets, kForwardQueueBytes, settings.forwardKeepsSource)) {
    case Forwarder::OpenResult::opened: return 0;
    case Forwarder::OpenResult::socketFailed: return kExitForwardTarget;
    case Forwarder::OpenResult::rawSocketFailed: return kExitRawSocket;
  }
  return kExitForwardTarget;
}

// The exit code of a capture run that a stop signal ended: 128 + the
// signal, or the end of the capture when none came.
int stopExitCode(CaptureStop& stop) {
  const int signal = stop.stopSignal();
  return signal != 0 ? kExitSignalBase + signal : kExitEndOfCapture;
}

// The exit code of a capture that cannot be read on, or was stopped.
int captureExitCode(CaptureReader::Failure failure, CaptureStop& stop) {
  switch (failure) {
    case CaptureReader::Failure::headerUnreadable: return kExitCaptureHeader;
    case CaptureReader::Failure::notACaptureFile: return kExitCaptureMagic;
    case CaptureReader::Failure::recordHeaderUnreadable: return kExitCaptureRecordHeader;
    case CaptureReader::Failure::padUnreadable: return kExitCapturePad;
    case CaptureReader::Failure::recordUnreadable: return kExitCaptureRecord;
    case CaptureReader::Failure::malformedPcapng: return kExitMalformedPcapng;
    case CaptureReader::Failure::stopped: return stopExitCode(stop);
  }
  return kExitCaptureRecord;
}

// The exit code of a capture run that read what it could.
int captureEndExitCode(const CaptureEnd& end, CaptureStop& stop) {
  switch (end.how) {
    case CaptureEnd::How::endOfCapture: return kExitEndOfCapture;
    case CaptureEnd::How::stopped: return stopExitCode(stop);
    case CaptureEnd::How::unreadable: return captureExitCode(end.failure, stop);
    case CaptureEnd::How::outputFailed: return kExitOutputWrite;
  }
  return kExitEndOfCapture;
}

// The exit code of a live run that received what it could.
int liveEndExitCode(LiveEnd end) {
  switch (end) {
    case LiveEnd::stopped: return 0;
    case LiveEnd::outputFailed: return kExitOutputWrite;
    case LiveEnd::waitFailed: return kExitSelect;
  }
  return 0;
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

int runCaptureFile(const Settings& settings, const std::shared_ptr<const AcceptList>& acceptList) {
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

  PublishedAcceptList accepted;
  accepted.publish(acceptList);
  // Every decode error is reported, and each datagram's output handed on
  // at once; the agents are counted only when they are to be written.
  Pipeline pipeline(settings, &exporter, forwarder, accepted,
                    Pipeline::Policy{.flushesEachDatagram = true, .countsAgents = settings.printStats}, nullptr,
                    producer);
  auto writeCaptureStats = [&](RunCounters counters) {
    const AgentStats& stats = pipeline.stats();
    counters.undecodable = stats.headerErrors();
    counters.untracked = stats.untrackedDatagrams();
    counters.rejected.push_back(&pipeline.rejected());
    writeStats(counters, forwarder.stats(), settings, producer);
    writeNetflowStats(settings, {&exporter});
    std::string lines;
    stats.writeLines(lines);
    std::fwrite(lines.data(), 1, lines.size(), stderr);
  };
  CaptureRun run{pipeline, ReplayPacer(settings.replaySpeed), stop, nullptr};
  if (settings.printStats) run.writeStats = writeCaptureStats;
  // With -S, SIGUSR1 writes the statistics so far and the run goes on (a
  // read in progress is resumed); without -S it is ignored rather than
  // ending the run.
  const SignalAction statsSignal(SIGUSR1, settings.printStats ? askCaptureStats : SIG_IGN, SA_RESTART);
  RunCounters counters;
  int code = captureEndExitCode(readCaptureFile(reader, run, settings, counters), stop);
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
    live.forwarders.push_back(std::make_unique<Forwarder>(live.clock));
    if (int code = openForwarder(*live.forwarders.back(), settings)) return code;
  }
  std::vector<std::pair<int, int>> sockets;
  if (int code = openWorkerSockets(settings, n, sockets, &live.receiveBufferBytes)) return code;
  for (uint32_t i = 0; i < n && settings.netflowConfigured(); ++i) {
    live.exporters.push_back(std::make_unique<NetflowExporter>(live.clock));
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
                                                    producer, live.clock));
  }
  // Serves from before the workers start until they have ended.
  std::unique_ptr<MetricsEndpoint> endpoint;
  if (int code = startMetricsEndpoint(live, &endpoint)) return code;
  int code = finishKafka(producer, liveEndExitCode(receive(live, signals, settings, accepted, limiter)));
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
