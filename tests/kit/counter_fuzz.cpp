/*
 * Feeds random and mutated datagrams to two in-process decoders, one printing text and one
 * printing lines, with stderr silenced meanwhile. Both decoders live for the whole run, so each
 * datagram meets the state left by earlier ones. The first broken check reports its iteration and
 * ends the run.
 */
#include "kit/counter_fuzz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "kit/in_process.h"

SilencedStderr::SilencedStderr() {
  // Flushed first so earlier text still reaches the real stderr.
  std::fflush(stderr);
  saved_ = dup(2);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
}

SilencedStderr::~SilencedStderr() {
  // Flushed before the restore, so text buffered while silenced goes to /dev/null.
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
}

void fuzzCounterDatagrams(const CounterFuzzRun& run) {
  const std::string end = "endDatagram   =================================\n";
  SilencedStderr silence;
  InProcessDecoder text(kOutputText);
  InProcessDecoder lines(kOutputLines);
  std::mt19937 random(run.randomSeed);
  auto below = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
  for (int i = 0; i < run.iterations; ++i) {
    std::vector<uint8_t> bytes;
    if (run.randomEvery != 0 && i % run.randomEvery == 0) {
      bytes.resize(below(300));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    } else {
      // Needs at least one seed unless every iteration is random.
      bytes = run.seeds[below(run.seeds.size())].data();
      for (int m = 1 + static_cast<int>(below(4)); m > 0 && !bytes.empty(); --m) {
        switch (below(4)) {
          case 0: bytes[below(bytes.size())] = static_cast<uint8_t>(random()); break;
          case 1: {
            // Picks an aligned word: 10 bytes give offset 0 or 4. Under 4 bytes, the check below
            // skips the write.
            size_t at = below(bytes.size() / 4) * 4;
            uint32_t v = run.interesting[below(run.interesting.size())];
            if (at + 4 <= bytes.size())
              for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
            break;
          }
          case 2: bytes.resize(below(bytes.size() + 1)); break;
          case 3: bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << below(8)); break;
        }
      }
    }
    const bool isText = i % 3 != 0;
    InProcessDecoder& in = isText ? text : lines;
    in.decode(bytes.data(), bytes.size());
    const XdrReader& reader = in.reader();
    if (reader.position() < reader.start() || reader.position() > reader.start() + reader.size()) {
      ADD_FAILURE() << "iteration " << i << ": the reader left the datagram";
      return;
    }
    const std::string& out = in.out();
    // The size test comes first because the subtraction would wrap.
    if (isText && (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0)) {
      ADD_FAILURE() << "iteration " << i << ": the text dump does not end with endDatagram";
      return;
    }
    // Otherwise an old end line could satisfy the next check.
    in.clearOut();
  }
}
