// The sFlow sockets and the receive loop.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "decode/datagram.h"

// Each returns the bound socket, or -1 with the message written. A v6
// socket that cannot even be created sets *creationFailed. With
// `reusePort`, several sockets share the port (SO_REUSEPORT) and the
// kernel spreads the datagrams over them (by steerBySenderAddress, when
// it is attached).
int openIPv4Socket(uint16_t port, bool reusePort = false);
int openIPv6Socket(uint16_t port, bool* creationFailed, bool reusePort = false);
// Has the kernel pick the socket of a reuseport group (the one `socket`
// is in, of `sockets` members) from the sender's address alone, whatever
// its port: member i is the i-th socket bound. False, with errno set,
// when the kernel refuses the program.
bool steerBySenderAddress(int socket, bool ipv6, uint32_t sockets);

// Waits on the sockets together and takes their datagrams in batches
// (recvmmsg) until they are empty. It writes nothing: failures are counted
// for another thread to report.
class UdpReceiver {
 public:
  // Returns false to stop the loop. The datagram's time is its receipt;
  // its bytes are valid during the call.
  using Handler = std::function<bool(const Datagram& datagram)>;
  enum class Stop { handler, woken, waitFailed };

  // Either socket may be -1. `wakeFd`, when not -1, ends a run when it
  // becomes readable (a signalfd, say); it is not read here. Datagrams
  // are stamped with the wall time of `clock`.
  UdpReceiver(int ipv4Socket, int ipv6Socket, int wakeFd = -1, const Clock& clock = systemClock());
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Hands every datagram to the handler (an empty one too, with length
  // 0), and calls `drained` whenever the
  // sockets are empty (after each round of batches, and after a tenth of a
  // second without datagrams); `drained` too returns false to stop.
  // Returns when either asks to stop, when the wake descriptor is readable,
  // or when waiting on the sockets fails.
  Stop run(const Handler& handler, const std::function<bool()>& drained);
  // Datagrams the kernel dropped on the sockets for want of buffer, as
  // far as the received datagrams tell.
  uint64_t kernelDrops() const;
  // Receives that failed (other than for want of a datagram), and the
  // errno of the latest.
  uint64_t receiveErrors() const { return receiveErrors_.load(std::memory_order_acquire); }
  int lastReceiveError() const { return lastReceiveError_.load(std::memory_order_relaxed); }

 private:
  static constexpr unsigned kBatch = 64;
  struct Batch {
    mmsghdr messages[kBatch];
    iovec iov[kBatch];
    sockaddr_storage from[kBatch];
    alignas(cmsghdr) char control[kBatch][64];
  };
  bool drain(int socket, int which, const Handler& handler);

  const Clock& clock_;
  int ipv4Socket_;
  int ipv6Socket_;
  int wakeFd_;
  std::unique_ptr<uint8_t[]> buffers_;
  std::unique_ptr<Batch> batch_;
  std::atomic<uint32_t> drops_[2] = {0, 0};
  std::atomic<uint64_t> receiveErrors_{0};
  std::atomic<int> lastReceiveError_{0};
};
