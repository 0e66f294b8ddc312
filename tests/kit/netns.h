// Test kit: network namespaces made by a test (as root), and sockets
// created inside them from the test process.
#pragma once

#include <string>

// A named network namespace (`ip netns add`), deleted with the object.
class NetworkNamespace {
 public:
  // `tag` makes the name; the process id keeps parallel runs apart.
  explicit NetworkNamespace(const std::string& tag);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool created() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  // Runs `ip -n NAME ARGS`; false when it fails.
  bool ip(const std::string& args) const;
  // A socket of the namespace (made by this thread from inside it), or -1.
  int socket(int domain, int type, int protocol) const;

 private:
  std::string name_;
  int fd_ = -1;
};

// Whether the process may make namespaces and raw sockets (root).
bool canMakeNamespaces();
// Runs a shell command quietly; false when it fails.
bool runQuietly(const std::string& command);
