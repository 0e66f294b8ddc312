// -M: the metrics page served over HTTP/1.1 by libmicrohttpd in a thread
// of its own. GET (or HEAD) of /metrics only: another path is 404,
// another method 405, and no request body is read. Connections are
// bounded in number, per client address and in idle time, and a request's
// headers in size, so that a slow or hostile client cannot hold the
// collector. Built only with libmicrohttpd's header; start() loads the
// library, and refuses without it or in a build without the header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class MetricsEndpoint {
 public:
  // Writes the page; called in the server's thread, one request at a time.
  using Render = std::function<void(std::string& page)>;

  static constexpr unsigned kMaxConnections = 64;
  static constexpr unsigned kMaxConnectionsPerAddress = 8;
  static constexpr unsigned kIdleTimeoutSeconds = 10;
  static constexpr size_t kConnectionMemoryBytes = 32 * 1024;  // bounds a request's headers

  // Listens on `host` (empty: every address, IPv6 and IPv4) at `port` and
  // serves; null with the reason in *error when the address cannot be
  // bound, or libmicrohttpd cannot be loaded or the build has none.
  static std::unique_ptr<MetricsEndpoint> start(const std::string& host, uint16_t port, Render render,
                                                std::string* error);
  // Whether this build can serve (it has libmicrohttpd).
  static bool available();

  virtual ~MetricsEndpoint() = default;
};
