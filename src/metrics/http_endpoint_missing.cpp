// A build without libmicrohttpd: -M is refused at start-up.
#include "metrics/http_endpoint.h"

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::start(const std::string&, uint16_t, Render, std::string* error) {
  *error =
      "-M needs libmicrohttpd: this sflowdump was built without it (configure with libmicrohttpd-dev installed and "
      "SFLOWDUMP_METRICS on, then build it again)";
  return nullptr;
}

bool MetricsEndpoint::available() { return false; }
