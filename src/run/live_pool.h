// The receive workers of a live run and what they share: the signals
// that stop it, ask for the statistics or reread the accept list; the
// merged statistics and metrics of every worker; the loop that runs them.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/settings.h"
#include "input/accept_list.h"
#include "input/forwarder.h"
#include "metrics/snapshot.h"
#include "output/transport/kafka_producer.h"
#include "output/export/netflow.h"
#include "run/report_limiter.h"
#include "run/worker.h"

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
  LiveRun(const Settings& s, KafkaProducer* p, const Clock& c = systemClock()) : settings(s), producer(p), clock(c) {}
  const Settings& settings;
  KafkaProducer* producer;  // shared by the workers; may be null
  const Clock& clock;       // the workers', forwarders' and exporters' too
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

// The process and target lines; the agents' lines too when the workers
// have ended (while they run, each writes its own on request).
void writeLiveStats(const LiveRun& live, bool withAgents);
// The process's figures for the metrics endpoint, read while the workers
// run.
HealthFigures liveHealth(const LiveRun& live);
// The metrics page: every worker asked for its snapshot at once, then the
// snapshots merged.
void renderLiveMetrics(const LiveRun& live, std::string& page);
// -A @file is read again on SIGHUP.
bool rereadsAcceptList(const Settings& settings);
// SIGHUP is taken (not ending the run) with -A @file, and with -M: a
// collector serving metrics runs as a service, whose reload must not stop
// it.
bool takesHangup(const Settings& settings);

// Why receive() ended.
enum class LiveEnd {
  stopped,       // by SIGINT or SIGTERM
  outputFailed,  // standard output can no longer be written (said)
  waitFailed,    // waiting on the sockets failed (said)
};

// Runs the workers until a stop signal, until waiting on the sockets
// fails, or until standard output is gone; then stops them cleanly: what
// was received is decoded or sent on and written out whole. Every tenth
// of a second, and at the end, the receive threads' failures are reported.
LiveEnd receive(LiveRun& live, StopSignals& signals, const Settings& settings, PublishedAcceptList& accepted,
                ReportLimiter& limiter);
