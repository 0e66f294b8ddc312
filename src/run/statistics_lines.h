// The "stats KEY=VALUE ..." lines of a run on standard error: the
// process, each forwarding target, each refused sender, the Kafka
// producer and the NetFlow exporters; the agents' lines follow them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/settings.h"
#include "input/forwarder.h"
#include "input/rejected_senders.h"
#include "output/transport/kafka_producer.h"
#include "output/export/netflow.h"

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

// The process, target, refused-sender and Kafka lines; `producer` may be
// null.
void writeStats(const RunCounters& run, const std::vector<Forwarder::TargetStats>& targets, const Settings& settings,
                const KafkaProducer* producer);
// The NetFlow line of the statistics, when exporting.
void writeNetflowStats(const Settings& settings, const std::vector<const NetflowExporter*>& exporters);
// Each worker forwards to every target of the command line, in its order:
// one line per target, the workers' counts summed.
std::vector<Forwarder::TargetStats> mergedTargetStats(const std::vector<std::unique_ptr<Forwarder>>& forwarders);
