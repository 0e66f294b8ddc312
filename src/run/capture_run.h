// A capture file read through one pipeline: the stop signals that end
// the reading, the statistics asked for by SIGUSR1, the paced replay to
// the forwarding targets and the loop over the datagrams.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <functional>

#include "core/settings.h"
#include "decode/datagram.h"
#include "input/capture_file.h"
#include "run/pipeline.h"
#include "run/replay_pacer.h"
#include "run/statistics_lines.h"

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
// Kafka), the statistics follow, and the run ends with an exit code that names the signal.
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
  // Whether a stop signal is pending (it stays pending for stopSignal());
  // once it was, seen() says so without asking the descriptor.
  bool pending() {
    pollfd wait{fd_, POLLIN, 0};
    if (fd_ >= 0 && poll(&wait, 1, 0) > 0) seen_ = true;
    return seen_;
  }
  bool seen() const { return seen_; }
  // The first stop signal that came, or 0.
  int stopSignal() {
    take();
    return signal_;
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

// With -S: the handler of SIGUSR1, which asks the reading loop for the
// statistics so far at its next datagram.
void askCaptureStats(int);

// What a capture run does with each datagram it reads.
struct CaptureRun {
  Pipeline& pipeline;  // with forwarding targets, the capture is replayed to them
  ReplayPacer pacer;
  CaptureStop& stop;
  std::function<void(const RunCounters&)> writeStats;  // with -S: the statistics so far
};

// How the reading ended.
struct CaptureEnd {
  enum class How {
    endOfCapture,
    stopped,       // by a stop signal (CaptureStop::stopSignal())
    unreadable,    // the file cannot be read on: `failure`
    outputFailed,  // standard output can no longer be written (said)
  };
  How how;
  CaptureReader::Failure failure = CaptureReader::Failure::stopped;
};

// The output is handed on in large blocks: when the buffer fills, when
// the next read of the capture would wait for its writer, before a paced
// replay waits, and at the end. A stop signal ends the reading before the
// next read or datagram due; what was decoded is written out whole.
CaptureEnd readCaptureFile(CaptureReader& reader, CaptureRun& run, const Settings& settings, RunCounters& counters);
