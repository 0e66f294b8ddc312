/*
 * Opens the listening socket itself and hands it to a libmicrohttpd server running in its own
 * thread. MetricsEndpoint::start() loads the library, binds the socket, then starts the server;
 * from then on the server calls answer() for each request, which checks method and path, renders a
 * fresh page and queues a copy of it. The endpoint object is passed to the server as a raw
 * pointer, so it has to stay at one address until the server has stopped.
 */
#include "metrics/http_endpoint.h"

#include "metrics/microhttpd_library.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// A listening TCP socket on the host (empty: every IPv6 and IPv4
// address) and port, or -1 with the reason in *error.
int listenOn(const std::string& host, uint16_t port, std::string* error) {
  // AI_PASSIVE with a null host yields the wildcard address. With a host given either family may
  // come back, and the first result is the one used.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  if (int e = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found); e != 0 || !found) {
    *error = "-M: cannot resolve " + host + ": " + gai_strerror(e);
    return -1;
  }
  const std::string shown = (host.empty() ? std::string("*") : host) + ":" + service;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && host.empty()) {
    // No IPv6 on this host: every IPv4 address.
    freeaddrinfo(found);
    hints.ai_family = AF_INET;
    if (getaddrinfo(nullptr, service.c_str(), &hints, &found) != 0 || !found) {
      *error = "-M: no address to listen on";
      return -1;
    }
    fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) {
    *error = "-M: cannot open a socket for " + shown + ": " + std::strerror(errno);
    freeaddrinfo(found);
    return -1;
  }
  // Turning IPV6_V6ONLY off lets the one IPv6 wildcard socket take IPv4 clients too, as mapped
  // addresses.
  const int on = 1, off = 0;
  // Lets a restarted process bind the port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Every address of both families with only a port; only the one given
  // otherwise.
  if (found->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, host.empty() ? &off : &on, sizeof on);
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) {
    *error = "-M: cannot listen on " + shown + ": " + std::strerror(errno);
    close(fd);
    // Falls through to the shared freeaddrinfo() below, so success and failure both release the
    // list.
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

MHD_Result queueText(const MicrohttpdLibrary& mhd, MHD_Connection* connection, unsigned status,
                     const std::string& body, bool allowHeader) {
  // The body belongs to the caller and is gone once answer() returns, while the server may still
  // be sending; hence the library is told to copy it.
  MHD_Response* response =
      mhd.MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  // MHD_NO makes the server close the connection without a reply.
  if (!response) return MHD_NO;
  mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                              status == MHD_HTTP_OK ? kContentType : "text/plain; charset=utf-8");
  if (allowHeader) mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  MHD_Result queued = mhd.MHD_queue_response(connection, status, response);
  // Drops this function's reference; a queued response is kept alive by the connection until it
  // has been sent.
  mhd.MHD_destroy_response(response);
  return queued;
}

class MhdEndpoint final : public MetricsEndpoint {
 public:
  MhdEndpoint(std::unique_ptr<const MicrohttpdLibrary> mhd, Render render, int listenFd)
      : mhd_(std::move(mhd)), render_(std::move(render)), listenFd_(listenFd) {}
  ~MhdEndpoint() override {
    // The running server closes its listening socket when it stops.
    if (daemon_) {
      // Waits for the server's thread to end, so answer() can no longer use render_ or mhd_ when
      // they are destroyed after this body.
      mhd_->MHD_stop_daemon(daemon_);
    } else {
      close(listenFd_);
    }
  }

  bool start() {
    // The port argument is 0 because the socket passed in the options is already bound. The
    // options are a variadic list of name and value pairs, so each value must have the type its
    // option expects and MHD_OPTION_END must come last.
    daemon_ = mhd_->MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &answer,
                                     this, MHD_OPTION_LISTEN_SOCKET, listenFd_, MHD_OPTION_CONNECTION_LIMIT,
                                     kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
                                     MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
                                     MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, MHD_OPTION_END);
    return daemon_ != nullptr;
  }

 private:
  // Answers on the first call for a request, when its headers are in:
  // a body, if any, is never read.
  static MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char*, size_t*, void**) {
    auto* endpoint = static_cast<MhdEndpoint*>(self);
    const MicrohttpdLibrary& mhd = *endpoint->mhd_;
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
      return queueText(mhd, connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n", true);
    if (std::strcmp(url, "/metrics") != 0)
      return queueText(mhd, connection, MHD_HTTP_NOT_FOUND, "only /metrics\n", false);
    std::string page;
    endpoint->render_(page);
    // HEAD takes this path too: the server sends the headers with the page's length and leaves out
    // the body.
    return queueText(mhd, connection, MHD_HTTP_OK, page, false);
  }

  std::unique_ptr<const MicrohttpdLibrary> mhd_;
  Render render_;
  int listenFd_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::start(const std::string& host, uint16_t port, Render render,
                                                        std::string* error) {
  // Loading comes before opening the socket, so a failure here leaves no descriptor to close.
  std::unique_ptr<const MicrohttpdLibrary> mhd = MicrohttpdLibrary::load(error);
  if (!mhd) return nullptr;
  int fd = listenOn(host, port, error);
  if (fd < 0) return nullptr;
  auto endpoint = std::make_unique<MhdEndpoint>(std::move(mhd), std::move(render), fd);
  if (!endpoint->start()) {
    *error = "-M: the HTTP server (libmicrohttpd) did not start";
    return nullptr;
  }
  return endpoint;
}

bool MetricsEndpoint::available() { return true; }
