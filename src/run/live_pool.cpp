#include "run/live_pool.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "metrics/snapshot.h"
#include "run/pipeline.h"
#include "run/statistics_lines.h"

namespace {

// How long a scrape waits for the workers' snapshots; a worker that does
// not come to it in time (its output blocked) shows its last one.
constexpr std::chrono::milliseconds kSnapshotWait{250};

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

// What the receive threads counted and do not write themselves, within
// the report limit; the count of reports held back once its second is over.
void reportReceiveFailures(const LiveRun& live, ReportLimiter& limiter) {
  const int64_t now = live.clock.monotonicMicros();
  for (const auto& w : live.workers) w->reportReceiveFailures(now);
  limiter.tick(now);
}

}  // namespace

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

// -A @file is read again on SIGHUP.
bool rereadsAcceptList(const Settings& settings) {
  return settings.acceptListGiven && !settings.acceptList.empty() && settings.acceptList[0] == '@';
}

// SIGHUP is taken (not ending the run) with -A @file, and with -M: a
// collector serving metrics runs as a service, whose reload must not stop
// it.
bool takesHangup(const Settings& settings) { return rereadsAcceptList(settings) || settings.metrics.enabled; }

// Runs the workers until a stop signal, until waiting on the sockets
// fails, or until standard output is gone; then stops them cleanly: what
// was received is decoded or sent on and written out whole. Every tenth
// of a second, and at the end, the receive threads' failures are reported.
LiveEnd receive(LiveRun& live, StopSignals& signals, const Settings& settings, PublishedAcceptList& accepted,
                ReportLimiter& limiter) {
  for (auto& w : live.workers) w->start();
  LiveEnd end = LiveEnd::stopped;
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
        reportOutputFailure(settings, w->outputError());
        end = LiveEnd::outputFailed;
        stopping = true;
        break;
      }
      if (w->waitFailed()) {
        std::fputs("poll() returned -1\n", stderr);
        end = LiveEnd::waitFailed;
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
    if (end == LiveEnd::stopped && w->outputError() != 0) {
      reportOutputFailure(settings, w->outputError());
      end = LiveEnd::outputFailed;
    }
  return end;
}
