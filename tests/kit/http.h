// Test kit: a minimal HTTP/1.1 client for the metrics endpoint, and TCP
// ports on loopback.
#pragma once

#include <chrono>
#include <string>

struct HttpReply {
  int status = 0;  // 0: no answer (refused, closed or timed out)
  std::string headers;  // the header lines as received, the status line first
  std::string body;
};

// Sends `request` as it is (a whole HTTP request) to the port on loopback
// (`address` 127.0.0.1 unless given, or ::1) and reads the answer until
// the server closes the connection or `timeout` passes.
HttpReply httpExchange(int port, const std::string& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                       const std::string& address = "127.0.0.1");
// GET (or another method) of `path`, with "Connection: close".
HttpReply httpRequest(int port, const std::string& method, const std::string& path,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5),
                      const std::string& address = "127.0.0.1");

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();
// A TCP socket connected to the port on `address` (127.0.0.1 unless
// given, or ::1) from `source` (a loopback address of the same family),
// or -1.
int connectFrom(const std::string& source, int port, const std::string& address = "127.0.0.1");
