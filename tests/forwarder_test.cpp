// The forwarder's senders at the end of a run: what was queued before
// finish() is sent, however the senders' threads and the stop interleave.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

#include "input/forwarder.h"
#include "kit/harness.h"

namespace {

ForwardTargetAddress loopbackTarget(int port) {
  ForwardTargetAddress t;
  t.text = "127.0.0.1/" + std::to_string(port);
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(t.address, &loopback, 4);
  t.port = static_cast<uint16_t>(port);
  return t;
}

// Many short runs, each forwarding from two senders (so that each of the
// target's sockets gets one) right before finish(), some after a pause
// in which the senders find their queues empty and wait: every datagram
// is counted as sent, none left in a queue.
TEST(Forwarder, EveryDatagramQueuedBeforeTheStopIsSent) {
  UdpReceiver target;
  const uint8_t datagram[] = {0, 0, 0, 5};
  Address agent{};
  agent.type = kAddressIPv4;
  for (int round = 0; round < 2000; ++round) {
    Forwarder forwarder;
    ASSERT_EQ(forwarder.open({loopbackTarget(target.port())}, 1 << 20), Forwarder::OpenResult::opened);
    forwarder.forward(Datagram{datagram, static_cast<uint32_t>(sizeof datagram), agent, 0, 0, 1000});
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 20));
    forwarder.forward(Datagram{datagram, static_cast<uint32_t>(sizeof datagram), agent, 0, 0, 1001});
    forwarder.finish();
    const std::vector<Forwarder::TargetStats> stats = forwarder.stats();
    ASSERT_EQ(stats.size(), 1u);
    ASSERT_EQ(stats[0].sent, 2u) << "round " << round;
    EXPECT_EQ(stats[0].dropped + stats[0].errors, 0u);
    for (int i = 0; i < 2; ++i) target.receive(std::chrono::milliseconds(100));
  }
}

}  // namespace
