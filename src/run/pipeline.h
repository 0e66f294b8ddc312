// One worker's path of a datagram, the same for a capture file and for
// sockets: the accept list and the count of refused senders, the
// forwarding targets, the decode into the worker's own outputs, the
// decode-error report and the flush. Where the inputs differ on purpose
// the policy says so: a capture file reports every decode error and hands
// each datagram's output to the buffer at once; live traffic reports
// within the run's limit and flushes by time.
//
// The admitting side and the decoding side may run on two threads (a
// worker's receive and decode threads), each calling only its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/settings.h"
#include "datagram/agent_stats.h"
#include "decode/datagram.h"
#include "decode/decoder.h"
#include "input/accept_list.h"
#include "input/forwarder.h"
#include "input/rejected_senders.h"
#include "metrics/counter_series.h"
#include "output/transport/message_target.h"
#include "output/export/netflow.h"
#include "output/transport/output_buffer.h"
#include "output/outputs.h"
#include "run/report_limiter.h"

class Pipeline {
 public:
  struct Policy {
    // Null: every decode error is written to standard error (a capture
    // file); otherwise within the limiter's share (live traffic).
    ReportLimiter* limiter = nullptr;
    // The outputs hand what each datagram made to the buffer at once.
    bool flushesEachDatagram = false;
    // The agents are counted (without, stats() stays empty).
    bool countsAgents = true;
    // -M: the agents' counter series are kept.
    bool keepsSeries = false;
  };

  // `exporter` (may be null) and `forwarder` are the worker's own; the
  // output buffer takes `sharedLock` for each write when several workers
  // share standard output, and sends its lines to `messages` when given.
  Pipeline(const Settings& settings, NetflowExporter* exporter, Forwarder& forwarder,
           const PublishedAcceptList& accepted, Policy policy, std::mutex* sharedLock, MessageTarget* messages,
           const Clock& clock = systemClock());
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The admitting side. False, counting the sender, when the accept list
  // in force refuses it.
  bool admit(const Datagram& datagram) {
    if (!filtersSenders_ || accepted_.accepts(datagram.source)) return true;
    rejected_->count(datagram.source);
    return false;
  }
  bool forwards() const { return forwarder_.hasTargets(); }
  // False when the datagrams are forwarded alone.
  bool decodes() const { return decodes_; }
  Forwarder& forwarder() { return forwarder_; }
  // Readable while the pipeline runs.
  const RejectedSenders& rejected() const { return *rejected_; }

  // The decoding side. Decodes the datagram into the outputs and reports
  // its decode errors.
  void decode(const Datagram& datagram);
  // What the outputs hold goes to the buffer, and the buffer out.
  void flush() {
    outputs_.flush();
    out_.flush();
  }
  OutputBuffer& out() { return out_; }
  Outputs& outputs() { return outputs_; }
  // errno of a failed write to standard output, or 0.
  int writeError() const { return out_.writeError(); }
  // Read only by the decoding side, or once it has ended.
  const AgentStats& stats() const { return *stats_; }
  CounterSeriesTable* series() { return series_.get(); }

 private:
  const Clock& clock_;
  Forwarder& forwarder_;
  const Policy policy_;
  const bool filtersSenders_;             // an accept list was given (-A)
  PublishedAcceptList::Reader accepted_;  // the admitting side's
  std::unique_ptr<RejectedSenders> rejected_;
  const bool decodes_;
  OutputBuffer out_;
  Outputs outputs_;
  // With -M: the agents' counter series, filled from the counter samples'
  // fields in front of the run's own field-level output.
  std::unique_ptr<CounterSeriesTable> series_;
  std::unique_ptr<CounterSeriesFields> seriesFields_;
  Decoder decoder_;
  std::unique_ptr<AgentStats> stats_;
};

// Standard output can no longer be written (errno `err`). A closed pipe
// ends the run quietly, as a filter's reader going away should; any other
// error (a full disk, say) is named once.
void reportOutputFailure(const Settings& settings, int err);
