#include "run/statistics_lines.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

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

}  // namespace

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
