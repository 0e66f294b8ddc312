// The accept list: entries parsed from a list or a file's lines, senders
// matched against addresses and prefixes of either family, a list replaced
// while a reader uses it, and the bounded per-sender count of refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input/accept_list.h"
#include "input/rejected_senders.h"
#include "kit/harness.h"

namespace {

Address sender(const char* text) {
  Address a{};
  if (inet_pton(AF_INET, text, a.bytes) == 1) {
    a.type = kAddressIPv4;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text, a.bytes), 1) << text;
    a.type = kAddressIPv6;
  }
  return a;
}

struct MatchCase {
  const char* list;
  const char* sender;
  bool accepted;
};

TEST(AcceptList, MatchesAddressesAndPrefixesOfEitherFamily) {
  const MatchCase cases[] = {
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.0/24", "192.0.2.255", true},
      {"192.0.2.0/24", "192.0.3.0", false},
      {"10.0.0.0/9", "10.127.255.255", true},  // a prefix that ends inside a byte
      {"10.0.0.0/9", "10.128.0.0", false},
      {"10.1.2.3/8", "10.200.0.1", true},  // bits beyond the prefix do not count
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 prefix takes no IPv6 sender
      {"2001:db8::1", "2001:db8::1", true},
      {"2001:db8::1", "2001:db8::2", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"::/0", "192.0.2.1", false},
      // An IPv4 sender received on an IPv6 socket.
      {"192.0.2.0/24", "::ffff:192.0.2.9", true},
      {"192.0.2.0/24", "::ffff:192.0.3.9", false},
      // An IPv4-mapped entry is the IPv4 prefix it maps.
      {"::ffff:192.0.2.0/120", "192.0.2.44", true},
      {"::ffff:192.0.2.0/120", "192.0.3.44", false},
      // A mix, with blanks around the entries.
      {"192.0.2.1, 2001:db8::/64 ,198.51.100.0/30", "198.51.100.3", true},
      {"192.0.2.1, 2001:db8::/64 ,198.51.100.0/30", "2001:db8::99", true},
      {"192.0.2.1, 2001:db8::/64 ,198.51.100.0/30", "198.51.100.4", false},
  };
  for (const MatchCase& c : cases) {
    std::string error;
    std::shared_ptr<const AcceptList> list = loadAcceptList(c.list, &error);
    ASSERT_TRUE(list) << c.list << ": " << error;
    EXPECT_EQ(list->accepts(sender(c.sender)), c.accepted) << c.list << " / " << c.sender;
  }
}

TEST(AcceptList, MalformedEntriesAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.300", "-A: malformed entry \"192.0.2.300\""},
      {"192.0.2.1,bogus", "-A: malformed entry \"bogus\""},
      {"192.0.2.0/33", "-A: malformed entry \"192.0.2.0/33\""},
      {"2001:db8::/129", "-A: malformed entry \"2001:db8::/129\""},
      {"192.0.2.0/", "-A: malformed entry \"192.0.2.0/\""},
      {"192.0.2.0/-1", "-A: malformed entry \"192.0.2.0/-1\""},
      {"192.0.2.0/24/1", "-A: malformed entry \"192.0.2.0/24/1\""},
      {"192.0.2.1,,192.0.2.2", "-A: malformed entry \"\""},
      {"", "-A: malformed entry \"\""},
      {"example.com", "-A: malformed entry \"example.com\""},
      {"1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20:21:22:23", "-A: malformed entry "
                                                                        "\"1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20:21:22:23\""},
  };
  for (const auto& [list, message] : cases) {
    std::string error;
    EXPECT_FALSE(loadAcceptList(list, &error)) << list;
    EXPECT_EQ(error, message);
  }
}

TEST(AcceptList, FileHasOneEntryALineWithComments) {
  const std::string path = writeTempFile(
      "# agents of the lab\n"
      "192.0.2.7\n"
      "\n"
      "   198.51.100.0/24   # the second rack\r\n"
      "2001:db8::/32\n"
      "   # the end",
      "accept.txt");
  std::string error;
  std::shared_ptr<const AcceptList> list = loadAcceptList("@" + path, &error);
  ASSERT_TRUE(list) << error;
  EXPECT_TRUE(list->accepts(sender("192.0.2.7")));
  EXPECT_TRUE(list->accepts(sender("198.51.100.200")));
  EXPECT_TRUE(list->accepts(sender("2001:db8::5")));
  EXPECT_FALSE(list->accepts(sender("192.0.2.8")));

  const std::string bad = writeTempFile("192.0.2.7\n# fine so far\n192.0.2.0/40 # not a prefix\n", "bad.txt");
  EXPECT_FALSE(loadAcceptList("@" + bad, &error));
  EXPECT_EQ(error, "-A " + bad + " line 3: malformed entry \"192.0.2.0/40\"");

  const std::string none = writeTempFile("# nothing yet\n\n", "none.txt");
  EXPECT_FALSE(loadAcceptList("@" + none, &error));
  EXPECT_EQ(error, "-A " + none + ": names no sender");

  EXPECT_FALSE(loadAcceptList("@/nonexistent/accept.txt", &error));
  EXPECT_EQ(error, "-A /nonexistent/accept.txt: No such file or directory");
}

// A reader keeps using the list it has until another is published, and
// sees each new one; readers on other threads meanwhile (for TSan).
TEST(PublishedAcceptList, ReadersTakeTheNewListWhileOthersRead) {
  std::string error;
  PublishedAcceptList published;
  PublishedAcceptList::Reader reader(published);
  EXPECT_TRUE(reader.accepts(sender("192.0.2.1")));  // nothing published: every sender
  published.publish(loadAcceptList("192.0.2.1", &error));
  EXPECT_TRUE(reader.accepts(sender("192.0.2.1")));
  EXPECT_FALSE(reader.accepts(sender("192.0.2.2")));

  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      PublishedAcceptList::Reader r(published);
      while (!done.load()) r.accepts(sender("192.0.2.2"));
    });
  for (int i = 0; i < 200; ++i) published.publish(loadAcceptList(i % 2 ? "192.0.2.1" : "192.0.2.2", &error));
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(reader.accepts(sender("192.0.2.1")));
  EXPECT_FALSE(reader.accepts(sender("192.0.2.2")));
}

TEST(RejectedSenders, CountsPerSenderUpToTheBoundAndAllInTheTotal) {
  auto rejected = std::make_unique<RejectedSenders>();
  rejected->count(sender("192.0.2.1"));
  rejected->count(sender("2001:db8::1"));
  rejected->count(sender("::ffff:192.0.2.1"));  // the same sender by an IPv6 socket
  ASSERT_EQ(rejected->senders(), 2u);
  char text[48];
  EXPECT_STREQ(addressToText(rejected->sender(0), text), "192.0.2.1");
  EXPECT_EQ(rejected->datagrams(0), 2u);
  EXPECT_EQ(rejected->datagrams(1), 1u);

  // A flood of distinct senders: the table stops at its bound.
  const size_t flood = RejectedSenders::kMaxSenders + 500;
  for (size_t i = 0; i < flood; ++i) {
    Address a{};
    a.type = kAddressIPv4;
    a.bytes[0] = 10;
    a.bytes[1] = static_cast<uint8_t>(i >> 16);
    a.bytes[2] = static_cast<uint8_t>(i >> 8);
    a.bytes[3] = static_cast<uint8_t>(i);
    rejected->count(a);
  }
  rejected->count(sender("192.0.2.1"));
  EXPECT_EQ(rejected->senders(), RejectedSenders::kMaxSenders);
  EXPECT_EQ(rejected->total(), 3 + flood + 1);
  EXPECT_EQ(rejected->datagrams(0), 3u);
}

}  // namespace
