// Start-up: the command line, the inputs and outputs built once, then the
// capture-file loop or the receive loop. Every exit code is chosen here.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/command_line.h"
#include "app/report_limiter.h"
#include "app/sflowdump.h"
#include "datagram/driver.h"
#include "input/capture_file.h"
#include "input/forwarder.h"
#include "input/udp_receiver.h"
#include "output/outputs.h"

namespace {

// The queue of each forwarding target: about 9000 datagrams of 900 bytes.
constexpr size_t kForwardQueueBytes = 8 << 20;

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

// The sFlow sockets of the settings; an exit code when none can be used.
int openReceiveSockets(const Settings& settings, int* ipv4Socket, int* ipv6Socket) {
  if (settings.listenIPv6) {
    bool creationFailed = false;
    *ipv6Socket = openIPv6Socket(settings.listenPort, &creationFailed);
    if (creationFailed) return kExitIPv6Socket;
  }
  if (settings.listenIPv4 || (*ipv6Socket < 0 && !settings.listenExplicit))
    *ipv4Socket = openIPv4Socket(settings.listenPort);
  if (*ipv4Socket < 0 && *ipv6Socket < 0) {
    std::fprintf(stderr, "unable to open UDP read socket\n");
    return kExitNoSocket;
  }
  return 0;
}

// Decodes one datagram into the outputs, writes its decode-error report
// (all of it, or through the limiter), then hands the outputs on at once;
// false when standard output can no longer be written.
bool decodeAndFlush(Decoder& decoder, OutputBuffer& out, const Datagram& datagram, ReportLimiter* limiter) {
  decodeDatagram(decoder, datagram);
  if (!decoder.diagnostics.empty()) {
    std::string_view report = decoder.diagnostics.text();
    if (limiter) {
      limiter->report(report, monotonicMicros());
    } else {
      std::fwrite(report.data(), 1, report.size(), stderr);
    }
  }
  out.flush();
  return out.writeError() == 0;
}

int readCaptureFile(CaptureReader& reader, Decoder& decoder, OutputBuffer& out, const Settings& settings) {
  try {
    Datagram datagram{};
    while (reader.next(datagram)) {
      if (!decodeAndFlush(decoder, out, datagram, nullptr)) return outputFailed(settings, out.writeError());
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

// Runs until a stop signal, until waiting on the sockets fails or until
// standard output is gone. Datagrams are decoded as they come; the output
// is handed on whenever the sockets are empty.
int receive(UdpReceiver& receiver, StopSignals& signals, Forwarder& forwarder, Decoder& decoder, OutputBuffer& out,
            const Settings& settings) {
  ReportLimiter limiter;
  auto handler = [&](const uint8_t* bytes, uint32_t length, const Address& sender, int64_t timeMicros) {
    if (forwarder.hasTargets()) {
      forwarder.forward(bytes, length);
      return true;
    }
    decodeDatagram(decoder, Datagram{bytes, length, sender, 0, timeMicros});
    if (!decoder.diagnostics.empty()) limiter.report(decoder.diagnostics.text(), monotonicMicros());
    return true;
  };
  auto drained = [&] {
    limiter.tick(monotonicMicros());
    out.flush();
    return out.writeError() == 0;
  };
  for (;;) {
    switch (receiver.run(handler, drained)) {
      case UdpReceiver::Stop::handler: return outputFailed(settings, out.writeError());
      case UdpReceiver::Stop::waitFailed: return kExitSelect;
      case UdpReceiver::Stop::woken: break;
    }
    int signal = signals.take();
    if (signal == SIGINT || signal == SIGTERM) break;
  }
  // A clean stop: what was received is sent on and written out.
  forwarder.finish();
  out.flush();
  return out.writeError() == 0 ? 0 : outputFailed(settings, out.writeError());
}

}  // namespace

int runSflowdump(int argc, char** argv) {
  // A closed output pipe must surface as a write error, not kill the process.
  signal(SIGPIPE, SIG_IGN);

  Settings settings;
  if (int code = parseCommandLine(argc, argv, settings)) return code;
  // Live, the stop signals are taken by a descriptor; a capture file keeps
  // their default actions.
  std::unique_ptr<StopSignals> signals;
  if (!settings.readsCaptureFile) signals = std::make_unique<StopSignals>();
  Forwarder forwarder;
  if (!forwarder.open(settings.forwardTargets, kForwardQueueBytes)) return kExitForwardTarget;

  std::unique_ptr<CaptureReader> reader;
  int ipv4Socket = -1;
  int ipv6Socket = -1;
  if (settings.readsCaptureFile) {
    const std::string& name = settings.captureFileName;
    FILE* captureFile = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!captureFile) {
      std::fprintf(stderr, "cannot open %s : %s\n", name.c_str(), std::strerror(errno));
      return kExitCannotOpen;
    }
    reader = std::make_unique<CaptureReader>(captureFile, name, static_cast<uint32_t>(settings.pcapRecordPad));
    try {
      reader->readFileHeader();
    } catch (const CaptureReader::Error& e) {
      return captureExitCode(e.failure);
    }
  } else if (int code = openReceiveSockets(settings, &ipv4Socket, &ipv6Socket)) {
    return code;
  }
  NetflowExporter exporter;
  if (settings.netflowConfigured()) {
    switch (exporter.open(settings.netflowCollectorAddress, settings.netflowCollectorPort)) {
      case NetflowExporter::OpenResult::opened: break;
      case NetflowExporter::OpenResult::socketFailed:
        std::fprintf(stderr, "netflow output socket open failed\n");
        return kExitNetflowSocket;
      case NetflowExporter::OpenResult::connectFailed:
        std::fprintf(stderr, "connect() to netflow output socket failed\n");
        return kExitNetflowConnect;
    }
  }

  if (signals) signals->open();
  UdpReceiver receiver(ipv4Socket, ipv6Socket, signals ? signals->fd() : -1);

  OutputBuffer out(1);
  Outputs outputs(settings, out, &exporter);
  if (PcapSink* pcap = outputs.pcapStream(); pcap && !pcap->writeFileHeader(1)) {
    std::fprintf(stderr, "failed to write tcpdump header: %s\n", std::strerror(errno));
    return kExitCannotOpen;
  }
  Decoder decoder(settings.vlanFilter, outputs.fields(), outputs.samples());

  return reader ? readCaptureFile(*reader, decoder, out, settings)
                : receive(receiver, *signals, forwarder, decoder, out, settings);
}
