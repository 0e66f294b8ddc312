#include "run/capture_run.h"

namespace {

// The statistics asked for by SIGUSR1 during a capture run with -S; set
// only by the handler, taken by the reading loop at its next datagram.
volatile sig_atomic_t captureStatsAsked = 0;

// Sends the datagram to the forwarding targets when it is due, from the
// sender the capture shows; waits for room rather than drop it.
// The output is handed on before the wait. False when a stop signal came
// before the datagram was due.
bool replay(CaptureRun& run, const Datagram& datagram) {
  OutputBuffer& out = run.pipeline.out();
  if (!run.pacer.waitUntilDue(datagram.timeMicros, [&out] { out.flush(); }, run.stop.fd())) return false;
  Forwarder& forwarder = run.pipeline.forwarder();
  forwarder.waitForRoom(datagram.size);
  forwarder.forward(datagram);
  return true;
}

}  // namespace

void askCaptureStats(int) { captureStatsAsked = 1; }

CaptureEnd readCaptureFile(CaptureReader& reader, CaptureRun& run, const Settings& settings, RunCounters& counters) {
  Pipeline& pipeline = run.pipeline;
  OutputBuffer& out = pipeline.out();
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
      if (!pipeline.admit(datagram)) continue;
      if (pipeline.forwards() && !replay(run, datagram)) {
        stopped = true;
        break;
      }
      if (pipeline.decodes()) {
        pipeline.decode(datagram);
        if (pipeline.writeError() != 0) {
          reportOutputFailure(settings, pipeline.writeError());
          return {CaptureEnd::How::outputFailed};
        }
      }
      // A stop signal that ended a wait for room in the Kafka queue.
      if (run.stop.seen()) {
        stopped = true;
        break;
      }
    }
  } catch (const CaptureReader::Error& e) {
    pipeline.flush();
    if (e.failure != CaptureReader::Failure::stopped) return {CaptureEnd::How::unreadable, e.failure};
    stopped = true;
  }
  out.flush();
  if (out.writeError() != 0) {
    reportOutputFailure(settings, out.writeError());
    return {CaptureEnd::How::outputFailed};
  }
  return {stopped ? CaptureEnd::How::stopped : CaptureEnd::How::endOfCapture};
}
