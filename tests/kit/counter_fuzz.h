// Test kit: mutated counter datagrams decoded in this process, and standard
// error silenced while they are.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/xdr.h"

// Standard error goes to /dev/null for the life of the object.
class SilencedStderr {
 public:
  SilencedStderr();
  ~SilencedStderr();
  SilencedStderr(const SilencedStderr&) = delete;
  SilencedStderr& operator=(const SilencedStderr&) = delete;

 private:
  int saved_;
};

struct CounterFuzzRun {
  std::vector<Xdr> seeds;
  std::vector<uint32_t> interesting;  // word values written over aligned words
  int iterations;
  uint32_t randomSeed;
  int randomEvery = 0;  // every n-th datagram is random bytes instead (0: none)
};

// Decodes 1 to 4 mutations of the seeds (a random byte, an interesting
// word, a cut, a flipped bit), two in three in the text dump and one in
// three with -l: each must end inside its bytes, and each text dump with
// its endDatagram line. Reports the first that does not as a test failure.
void fuzzCounterDatagrams(const CounterFuzzRun& run);
