/*
 * Turns the text of the -A option into address prefixes and tests datagram senders against them.
 * Loading reads a comma-separated list or a file, and each entry passes through one parser that
 * stores it in a normal form: mapped IPv4 reduced to IPv4, host bits cleared. Matching relies on
 * that form and reduces the sender the same way first. A finished list is published under a lock
 * with a version count, and each reader refreshes its own reference when that count differs from
 * the one it last saw.
 */
#include "input/accept_list.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kIPv4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
// The longest text of an address: an IPv6 address with an IPv4 tail.
constexpr size_t kMaxAddressText = 45;

bool isIPv4Mapped(const uint8_t* bytes) { return std::memcmp(bytes, kIPv4MappedPrefix, 12) == 0; }

std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A prefix length of one to three decimal digits, at most `limit`.
bool parsePrefixLength(std::string_view text, uint32_t limit, uint32_t* length) {
  // Three digits keep the value at 999 or less, so the sum below cannot overflow.
  if (text.empty() || text.size() > 3) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > limit) return false;
  *length = value;
  return true;
}

void clearBitsBeyond(uint8_t* bytes, uint32_t size, uint32_t length) {
  for (uint32_t i = 0; i < size; ++i) {
    // For length 20, bytes 0 and 1 stay whole, byte 2 keeps 4 bits (mask 0xF0), and later bytes
    // become zero.
    const uint32_t kept = length > i * 8 ? length - i * 8 : 0;
    if (kept < 8) bytes[i] &= static_cast<uint8_t>(0xFF00 >> kept);
  }
}

bool readWholeFile(const std::string& path, std::string* text, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "-A " + path + ": " + std::strerror(errno);
    return false;
  }
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
  // Must be asked before fclose, after which the stream is gone.
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) *error = "-A " + path + ": cannot be read";
  return !failed;
}

}  // namespace

Address withoutIPv4Mapping(const Address& a) {
  if (a.type != kAddressIPv6 || !isIPv4Mapped(a.bytes)) return a;
  Address v4{};
  v4.type = kAddressIPv4;
  std::memcpy(v4.bytes, a.bytes + 12, 4);
  return v4;
}

bool AcceptList::add(std::string_view entry) {
  const size_t slash = entry.find('/');
  const std::string_view address = entry.substr(0, slash);
  if (address.empty() || address.size() > kMaxAddressText) return false;
  char text[kMaxAddressText + 1];
  // The view has no terminating zero, which inet_pton needs; the size check above leaves room for
  // it.
  std::memcpy(text, address.data(), address.size());
  text[address.size()] = '\0';

  Prefix p{};
  if (inet_pton(AF_INET, text, p.bytes) == 1) {
    p.ipv6 = false;
  } else if (inet_pton(AF_INET6, text, p.bytes) == 1) {
    p.ipv6 = true;
  } else {
    return false;
  }
  const uint32_t bits = p.ipv6 ? 128 : 32;
  p.length = bits;
  if (slash != std::string_view::npos && !parsePrefixLength(entry.substr(slash + 1), bits, &p.length)) return false;
  // An IPv4-mapped prefix is the IPv4 prefix it maps.
  if (p.ipv6 && p.length >= 96 && isIPv4Mapped(p.bytes)) {
    std::memmove(p.bytes, p.bytes + 12, 4);
    std::memset(p.bytes + 4, 0, 12);
    p.ipv6 = false;
    p.length -= 96;
  }
  // matches() masks only the sender's byte, so a stray host bit here would keep the prefix from
  // ever matching.
  clearBitsBeyond(p.bytes, 16, p.length);
  prefixes_.push_back(p);
  return true;
}

// Entries ahead of a malformed one stay added, so a caller should drop the list on failure. A
// trailing comma leaves an empty last entry, which fails.
bool AcceptList::addList(std::string_view list, std::string* error) {
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view entry = trimmed(list.substr(0, comma));
    if (!add(entry)) {
      *error = "-A: malformed entry \"" + std::string(entry) + "\"";
      return false;
    }
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

bool AcceptList::addLines(std::string_view text, const std::string& name, std::string* error) {
  for (uint32_t line = 1; !text.empty(); ++line) {
    const size_t end = text.find('\n');
    std::string_view entry = text.substr(0, end);
    // The comment is cut before trimming, so blanks in front of "#" go too, as does the "\r" of a
    // CRLF line.
    entry = trimmed(entry.substr(0, entry.find('#')));
    if (!entry.empty() && !add(entry)) {
      *error = "-A " + name + " line " + std::to_string(line) + ": malformed entry \"" + std::string(entry) + "\"";
      return false;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

bool AcceptList::matches(const Prefix& p, const Address& sender) {
  if (sender.type != (p.ipv6 ? kAddressIPv6 : kAddressIPv4)) return false;
  const uint32_t whole = p.length / 8;
  if (std::memcmp(sender.bytes, p.bytes, whole) != 0) return false;
  const uint32_t rest = p.length % 8;
  // Also keeps a /128 from reading bytes[16], past the end of the array.
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF00 >> rest);
  return (sender.bytes[whole] & mask) == p.bytes[whole];
}

bool AcceptList::accepts(const Address& sender) const {
  const Address a = withoutIPv4Mapping(sender);
  for (const Prefix& p : prefixes_)
    if (matches(p, a)) return true;
  return false;
}

std::shared_ptr<const AcceptList> loadAcceptList(const std::string& argument, std::string* error) {
  auto list = std::make_shared<AcceptList>();
  if (argument.empty() || argument[0] != '@') {
    if (!list->addList(argument, error)) return nullptr;
    return list;
  }
  const std::string path = argument.substr(1);
  std::string text;
  if (!readWholeFile(path, &text, error)) return nullptr;
  if (!list->addLines(text, path, error)) return nullptr;
  // An empty list would refuse every sender, unlike a null one, which accepts all.
  if (list->empty()) {
    *error = "-A " + path + ": names no sender";
    return nullptr;
  }
  return list;
}

void PublishedAcceptList::publish(std::shared_ptr<const AcceptList> list) {
  std::lock_guard<std::mutex> hold(lock_);
  list_ = std::move(list);
  // Raised while the lock is held, so list and version change together for a reader that takes the
  // lock.
  version_.fetch_add(1, std::memory_order_release);
}

bool PublishedAcceptList::Reader::accepts(const Address& sender) {
  if (published_.version_.load(std::memory_order_acquire) != version_) {
    std::lock_guard<std::mutex> hold(published_.lock_);
    list_ = published_.list_;
    // Relaxed order is enough, as the lock already orders this against publish(). The reader's own
    // fields have no lock, so threads must not share a Reader.
    version_ = published_.version_.load(std::memory_order_relaxed);
  }
  return !list_ || list_->accepts(sender);
}
