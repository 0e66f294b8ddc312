// -A: the senders whose datagrams are taken, as IPv4 and IPv6 addresses
// and prefixes. An IPv4 sender seen as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is matched as the IPv4 address it carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.h"

// The IPv4 address an IPv4-mapped IPv6 address carries; any other address
// as it is.
Address withoutIPv4Mapping(const Address& a);

class AcceptList {
 public:
  // Adds the entries of a comma-separated list; false, with `error`
  // naming the bad entry, when one is malformed (or empty).
  bool addList(std::string_view list, std::string* error);
  // Adds the entries of a file's text, one a line; "#" begins a comment,
  // blank lines are skipped. `name` is the file's, for `error`.
  bool addLines(std::string_view text, const std::string& name, std::string* error);

  bool empty() const { return prefixes_.empty(); }
  bool accepts(const Address& sender) const;

 private:
  struct Prefix {
    bool ipv6;
    uint8_t bytes[16];  // network byte order, bits beyond the length cleared
    uint32_t length;    // in bits
  };
  bool add(std::string_view entry);
  static bool matches(const Prefix& p, const Address& sender);

  std::vector<Prefix> prefixes_;
};

// -A's argument: a list, or "@file" read now. Null, with `error` saying
// why, when it cannot be read, is malformed or names no sender.
std::shared_ptr<const AcceptList> loadAcceptList(const std::string& argument, std::string* error);

// The list in force, replaced (on SIGHUP) while receive threads read it.
// A list once published is never changed; each reader holds its own
// reference and takes a new one only when the version has moved, so that
// a datagram costs one atomic load.
class PublishedAcceptList {
 public:
  // Null accepts every sender.
  void publish(std::shared_ptr<const AcceptList> list);

  class Reader {
   public:
    explicit Reader(const PublishedAcceptList& published) : published_(published) {}
    bool accepts(const Address& sender);

   private:
    const PublishedAcceptList& published_;
    std::shared_ptr<const AcceptList> list_;
    uint64_t version_ = 0;
  };

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const AcceptList> list_;
  std::atomic<uint64_t> version_{0};
};
