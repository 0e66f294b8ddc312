// The queue between the socket drain and the decoder: order, wrap-around,
// drops when full, and one producer and one consumer on two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "input/datagram_ring.h"

namespace {

// A datagram whose bytes all hold the low byte of its number, its length
// varying with it.
std::vector<uint8_t> numbered(uint32_t n, uint32_t length) { return std::vector<uint8_t>(length, static_cast<uint8_t>(n)); }

Address senderOf(uint32_t n) {
  Address a{};
  a.type = kAddressIPv4;
  std::memcpy(a.bytes, &n, 4);
  return a;
}

TEST(DatagramRing, KeepsOrderAcrossManyWrapsAndDropsWhenFull) {
  DatagramRing ring(200 * 1024);
  EXPECT_TRUE(ring.empty());
  std::mt19937 rng(3);
  uint32_t pushed = 0, popped = 0;
  for (int round = 0; round < 2000; ++round) {
    // A burst of random lengths, then half of it drained, so that the
    // queue fills, wraps and empties again and again.
    for (int k = 0; k < 20; ++k) {
      uint32_t length = rng() % 3 == 0 ? rng() % 9000 : rng() % 1500;
      std::vector<uint8_t> d = numbered(pushed, length);
      if (ring.push(Datagram{d.data(), length, senderOf(pushed), 0, pushed * 10})) ++pushed;
    }
    for (int k = 0; k < 12 && !ring.empty(); ++k) {
      DatagramRing::Entry e;
      ASSERT_TRUE(ring.front(e));
      ASSERT_EQ(e.timeMicros, int64_t{popped} * 10);
      ASSERT_EQ(std::memcmp(e.source.bytes, &popped, 4), 0);
      for (uint32_t i = 0; i < e.size; ++i) ASSERT_EQ(e.bytes[i], static_cast<uint8_t>(popped)) << popped;
      ring.pop();
      ++popped;
    }
  }
  EXPECT_GT(ring.drops(), 0u);  // the bursts outgrew the drain
  while (!ring.empty()) {
    ring.pop();
    ++popped;
  }
  EXPECT_EQ(popped, pushed);
  DatagramRing::Entry e;
  EXPECT_FALSE(ring.front(e));
}

TEST(DatagramRing, EmptyAndLargestDatagrams) {
  DatagramRing ring(0);  // the smallest ring still holds the largest datagram
  std::vector<uint8_t> largest(65535, 0xAB);
  ASSERT_TRUE(ring.push(Datagram{largest.data(), 65535, senderOf(1), 0, 1}));
  ASSERT_TRUE(ring.push(Datagram{nullptr, 0, senderOf(2), 0, 2}));
  DatagramRing::Entry e;
  ASSERT_TRUE(ring.front(e));
  EXPECT_EQ(e.size, 65535u);
  EXPECT_EQ(e.bytes[65534], 0xAB);
  ring.pop();
  ASSERT_TRUE(ring.front(e));
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.timeMicros, 2);
  ring.pop();
  EXPECT_TRUE(ring.empty());
}

// Producer and consumer on their own threads (run under ThreadSanitizer in
// the test command): what arrives is in order and whole; the rest is in
// the drop count.
TEST(DatagramRing, OneProducerOneConsumer) {
  DatagramRing ring(256 * 1024);
  constexpr uint32_t kDatagrams = 200000;
  std::thread producer([&] {
    for (uint32_t n = 0; n < kDatagrams; ++n) {
      std::vector<uint8_t> d = numbered(n, 16 + n % 1400);
      std::memcpy(d.data(), &n, 4);
      ring.push(Datagram{d.data(), static_cast<uint32_t>(d.size()), senderOf(n), 0, n});
    }
  });
  uint32_t received = 0;
  int64_t last = -1;
  bool inOrder = true, whole = true;
  for (int idle = 0; idle < 2000000;) {
    DatagramRing::Entry e;
    if (!ring.front(e)) {
      if (last == kDatagrams - 1 || (received + ring.drops() >= kDatagrams)) break;
      ++idle;
      std::this_thread::yield();
      continue;
    }
    uint32_t n;
    std::memcpy(&n, e.bytes, 4);
    inOrder = inOrder && static_cast<int64_t>(n) > last && e.timeMicros == n;
    whole = whole && e.size == 16 + n % 1400 && e.bytes[e.size - 1] == static_cast<uint8_t>(n);
    last = n;
    ++received;
    ring.pop();
  }
  producer.join();
  while (!ring.empty()) {
    ring.pop();
    ++received;
  }
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(whole);
  EXPECT_EQ(received + ring.drops(), kDatagrams);
}

}  // namespace
