#include "kit/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Runs `work` on this thread from inside the namespace, then returns the
// thread to the namespace it was in; `failed` when it cannot enter.
// Sockets keep the namespace they were made in.
template <class Result, class Work>
Result insideNamespace(int namespaceFd, Result failed, Work work) {
  int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0 || setns(namespaceFd, CLONE_NEWNET) != 0) {
    if (home >= 0) close(home);
    return failed;
  }
  Result result = work();
  if (setns(home, CLONE_NEWNET) != 0) std::abort();  // the test process would be lost in the namespace
  close(home);
  return result;
}

}  // namespace

bool runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool canMakeNamespaces() { return geteuid() == 0 && runQuietly("ip netns list"); }

NetworkNamespace::NetworkNamespace(const std::string& tag) : name_("sfd-" + tag + "-" + std::to_string(getpid())) {
  runQuietly("ip netns del " + name_);
  if (!runQuietly("ip netns add " + name_)) return;
  fd_ = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
}

NetworkNamespace::~NetworkNamespace() {
  if (fd_ >= 0) close(fd_);
  runQuietly("ip netns del " + name_);
}

bool NetworkNamespace::ip(const std::string& args) const { return runQuietly("ip -n " + name_ + " " + args); }

int NetworkNamespace::socket(int domain, int type, int protocol) const {
  return insideNamespace(fd_, -1, [&] { return ::socket(domain, type, protocol); });
}
