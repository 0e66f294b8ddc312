// The sFlow sockets and the receive loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "decode/decode.h"

// Each returns the bound socket, or -1 with the message written. A v6
// socket that cannot even be created sets *creationFailed.
int openIPv4Socket(uint16_t port);
int openIPv6Socket(uint16_t port, bool* creationFailed);

class UdpReceiver {
 public:
  // Returns false to stop the loop; `timeMicros` is the time of receipt,
  // microseconds since 1970.
  using Handler =
      std::function<bool(const uint8_t* bytes, uint32_t length, const Address& sender, int64_t timeMicros)>;

  // Either socket may be -1.
  UdpReceiver(int ipv4Socket, int ipv6Socket);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Hands every datagram to the handler, and calls `idle` whenever no
  // datagram came for a while (a tenth of a second); returns when the
  // handler asks to stop, or when waiting on the sockets fails (message
  // written).
  void run(const Handler& handler, const std::function<void()>& idle);

 private:
  bool receiveFrom(int socket, const Handler& handler);

  int ipv4Socket_;
  int ipv6Socket_;
  std::unique_ptr<uint8_t[]> buffer_;
};
