// -M on loopback: the requests answered and refused, the addresses
// listened on, the figures of received datagrams, promtool's check of the
// page, hostile clients that must not hold the collector, and the
// start-up refusals.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/counter_blocks.h"
#include "kit/flow_records.h"
#include "kit/harness.h"
#include "kit/http.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/sflow.h"
#include "metrics/http_endpoint.h"

namespace {

// The closing line break is part of the match, so a value with anything after the charset fails.
constexpr const char* kContentType = "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n";

// A collector receiving on a free UDP port and serving -M on a free TCP
// port (`address` as in -M, the port appended). A port that was free a
// moment ago may be taken by a test running beside this one before the
// collector binds it: then other ports are tried.
struct Collector {
  explicit Collector(const std::string& address = "127.0.0.1:", std::vector<std::string> extra = {})
      : process(start(address, extra)), run(*process) {}
  // Makes up to five attempts, each with new ports. What it returns may still not be serving, so
  // tests check serving() first and print the collector's errors if that fails.
  std::unique_ptr<BackgroundRun> start(const std::string& address, const std::vector<std::string>& extra) {
    std::unique_ptr<BackgroundRun> started;
    for (int attempt = 0; attempt < 5; ++attempt) {
      udpPort = freeUdpPort();
      httpPort = freeTcpPort();
      started = std::make_unique<BackgroundRun>(args(address, extra));
      // Also stops waiting when the process has ended, so a failed start is noticed at once. Both
      // loopback addresses are tried because a collector started with "[::1]:" answers on IPv6
      // only.
      const bool answers = eventually([&] {
        return !started->running() || httpRequest(httpPort, "GET", "/metrics", std::chrono::seconds(2), "127.0.0.1").status == 200 ||
               httpRequest(httpPort, "GET", "/metrics", std::chrono::seconds(2), "::1").status == 200;
      });
      // Only a port conflict is worth another attempt; any other outcome, a timeout included,
      // would just repeat.
      if (!answers || started->currentErrors().find("Address already in use") == std::string::npos) break;
    }
    return started;
  }
  std::vector<std::string> args(const std::string& address, std::vector<std::string> extra) const {
    std::vector<std::string> a = {"-q", "-p", std::to_string(udpPort), "-M", address + std::to_string(httpPort)};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // Waits (bounded) until the endpoint answers.
  bool serving(const std::string& address = "127.0.0.1") {
    return eventually([&] { return httpRequest(httpPort, "GET", "/metrics", std::chrono::seconds(2), address).status == 200; });
  }
  std::string page() { return httpRequest(httpPort, "GET", "/metrics").body; }

  // The ports have to stay declared above process. Members are initialized in this order, and
  // start() sets both ports while process is being initialized; declared below it, they would be
  // put back to 0 afterwards.
  int udpPort = 0;
  int httpPort = 0;
  std::unique_ptr<BackgroundRun> process;
  // Refers to *process, so it has to come after it.
  BackgroundRun& run;
};

// Matches whole lines only: the line break at the end keeps a figure of 1 from matching 10, and
// the one in front keeps the tail of a longer line from matching. The rfind at position 0 covers
// the first line of the page, which has no break before it.
bool hasLine(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos || page.rfind(line + "\n", 0) == 0;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function the
// test itself would go on.
#define SKIP_WITHOUT_ENDPOINT() \
  if (!MetricsEndpoint::available()) GTEST_SKIP() << "built without libmicrohttpd"

// The requests are sent as raw text so that each detail is fixed. A query string still reaches the
// page, while a trailing slash makes it another path. Connection: close asks the server to hang up
// after its reply, which HTTP/1.0 does by default.
TEST(MetricsEndpoint, AnswersGetOfMetricsOnlyAndReadsNoBody) {
  SKIP_WITHOUT_ENDPOINT();
  Collector c;
  ASSERT_TRUE(c.serving()) << c.run.currentErrors();
  struct Case {
    std::string request;
    int status;
    bool allow;  // an Allow header
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, false},
      {"GET /metrics?debug=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, false},
      {"GET /metrics HTTP/1.0\r\n\r\n", 200, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, false},
      {"GET /metrics/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, false},
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, false},
      {"POST /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\nabcde", 405, true},
      // A body announced and never sent: answered all the same.
      {"PUT /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 1000000\r\n\r\n", 405, true},
      {"DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, true},
  };
  for (const Case& k : cases) {
    // The time limit gives the PUT case its meaning: a server waiting for the announced million
    // bytes would not answer 405 in time.
    HttpReply r = httpExchange(c.httpPort, k.request, std::chrono::seconds(5));
    EXPECT_EQ(r.status, k.status) << k.request;
    // Compared both ways, so an Allow header on a 200 or 404 reply fails as well.
    EXPECT_EQ(r.headers.find("Allow: GET, HEAD\r\n") != std::string::npos, k.allow) << k.request << r.headers;
    if (k.status == 200) {
      EXPECT_NE(r.headers.find(kContentType), std::string::npos) << r.headers;
      EXPECT_TRUE(hasLine(r.body, "# TYPE sflowdump_datagrams_received_total counter")) << r.body;
    }
  }
  HttpReply head = httpRequest(c.httpPort, "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_TRUE(c.run.running());
}

TEST(MetricsEndpoint, ListensOnTheAddressGiven) {
  SKIP_WITHOUT_ENDPOINT();
  {
    // An empty prefix leaves the bare port, which has to answer on both address families.
    Collector everywhere("");
    ASSERT_TRUE(everywhere.serving("127.0.0.1")) << everywhere.run.currentErrors();
    EXPECT_EQ(httpRequest(everywhere.httpPort, "GET", "/metrics", std::chrono::seconds(2), "::1").status, 200);
  }
  {
    // An empty host before the colon. Whatever the variable's name says, the check is made over
    // ::1.
    Collector v4(":");
    ASSERT_TRUE(v4.serving("::1")) << v4.run.currentErrors();
  }
  {
    Collector v4only("127.0.0.1:");
    ASSERT_TRUE(v4only.serving("127.0.0.1"));
    // Status 0 stands for no HTTP reply at all. It proves something only because serving() has
    // just shown that the collector is up on its own address.
    EXPECT_EQ(httpRequest(v4only.httpPort, "GET", "/metrics", std::chrono::seconds(2), "::1").status, 0);
  }
  {
    Collector v6only("[::1]:");
    ASSERT_TRUE(v6only.serving("::1")) << v6only.run.currentErrors();
    EXPECT_EQ(httpRequest(v6only.httpPort, "GET", "/metrics", std::chrono::seconds(2), "127.0.0.1").status, 0);
  }
}

// Datagrams of one agent with sequence numbers 1 to 10 but 4 and 7, a
// counter sample each: the page counts them exactly, and promtool finds
// nothing to say about it.
TEST(MetricsEndpoint, FiguresOfReceivedDatagrams) {
  SKIP_WITHOUT_ENDPOINT();
  Collector c;
  ASSERT_TRUE(c.serving()) << c.run.currentErrors();
  // Counts as received, as empty and as undecodable, which is why the page shows 9 received for
  // the 8 datagrams of the agent.
  sendUdp(c.udpPort, {});  // an empty datagram
  for (uint32_t seq = 1; seq <= 10; ++seq) {
    // The two gaps become the 2 lost datagrams. The counter samples use the same numbers, so 2
    // lost counter samples are expected too.
    if (seq == 4 || seq == 7) continue;
    DatagramHeader h;
    h.agent = {192, 0, 2, 9};
    h.sequence = seq;
    // Interface 2, type 6, 10000000 bit/s, direction 1, status 3, then the octets received. The
    // speed is expected as 10000000 / 8 = 1250000 bytes per second; status 3 has both the admin
    // and the oper bit set; the octets end at 1000 * 10 = 10000.
    Xdr generic = fixedCounterBlock(kGenericInterfaceLayout, {2, 6, 10000000, 1, 3, 1000ull * seq});
    // The port name block travels in the same sample and supplies the ifname label.
    sendUdp(c.udpPort, datagram(h, {counterSample(seq, 0, 2, {generic, tagged(counterTag::kPortName, Xdr().str("ge-0/0/1"))})}).data());
  }
  std::string page;
  // UDP gives no sign of when the collector has caught up, so the page is fetched until the
  // agent's eighth datagram shows. The checks below then use that one page.
  ASSERT_TRUE(eventually([&] {
    page = c.page();
    return hasLine(page, "sflowdump_agent_datagrams_total{agent=\"192.0.2.9\",sub_agent=\"0\"} 8");
  })) << page;
  const std::string expected[] = {
      "sflowdump_datagrams_received_total 9",
      "sflowdump_empty_datagrams_total 1",
      "sflowdump_undecodable_datagrams_total 1",
      "sflowdump_kernel_drops_total 0",
      "sflowdump_queue_drops_total 0",
      "sflowdump_agent_samples_total{agent=\"192.0.2.9\",sub_agent=\"0\"} 8",
      "sflowdump_agent_lost_datagrams_total{agent=\"192.0.2.9\",sub_agent=\"0\"} 2",
      "sflowdump_agent_lost_samples_total{agent=\"192.0.2.9\",sub_agent=\"0\",sample_type=\"flow\"} 0",
      "sflowdump_agent_lost_samples_total{agent=\"192.0.2.9\",sub_agent=\"0\",sample_type=\"counter\"} 2",
      "sflowdump_if_in_octets_total{agent=\"192.0.2.9\",ifindex=\"2\",ifname=\"ge-0/0/1\"} 10000",
      "sflowdump_if_speed_bytes_per_second{agent=\"192.0.2.9\",ifindex=\"2\",ifname=\"ge-0/0/1\"} 1250000",
      "sflowdump_if_admin_up{agent=\"192.0.2.9\",ifindex=\"2\",ifname=\"ge-0/0/1\"} 1",
      "sflowdump_if_oper_up{agent=\"192.0.2.9\",ifindex=\"2\",ifname=\"ge-0/0/1\"} 1",
  };
  for (const std::string& line : expected) EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  // Placed after the figures so that they are checked even without promtool.
  if (!havePeer("promtool")) GTEST_SKIP() << "promtool (package prometheus) not installed";
  PeerResult check = runPeer({"promtool", "check", "metrics"}, page);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  // Remarks printed along with exit code 0 fail the test as well.
  EXPECT_EQ(check.out + check.err, "");
}

// From another loopback address: 1000 connections at once, a header of
// 1 MiB, a request that never ends. The scrapes from 127.0.0.1 go on,
// the half-sent request is dropped within the idle timeout, and every
// datagram sent meanwhile is counted.
TEST(MetricsEndpoint, HostileClientsDoNotHoldTheCollector) {
  SKIP_WITHOUT_ENDPOINT();
  Collector c;
  ASSERT_TRUE(c.serving()) << c.run.currentErrors();
  std::vector<int> crowd;
  for (int i = 0; i < 1000; ++i) {
    // A connection may be refused without failing the test; those that succeed stay open until the
    // end, so the work below is done under their load.
    int fd = connectFrom("127.0.0.2", c.httpPort);
    if (fd >= 0) crowd.push_back(fd);
  }
  int unfinished = connectFrom("127.0.0.3", c.httpPort);
  ASSERT_GE(unfinished, 0);
  // The blank line that ends the headers is missing, so the server has to go on waiting for more.
  const std::string partial = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  // MSG_NOSIGNAL turns a connection already closed by the server into an error instead of a
  // SIGPIPE that would end the test program.
  ASSERT_EQ(send(unfinished, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
  const auto sentAt = std::chrono::steady_clock::now();

  const std::string huge = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  HttpReply big = httpExchange(c.httpPort, huge, std::chrono::seconds(5));
  // Either no reply at all or a refusal for size is accepted, but not a page.
  EXPECT_TRUE(big.status == 0 || big.status == 413 || big.status == 431) << big.headers;

  for (uint32_t seq = 1; seq <= 200; ++seq) {
    DatagramHeader h;
    h.sequence = seq;
    // Datagrams without samples are enough, since the received and lost figures need only the
    // header. The agent is the default 10.0.0.1.
    sendUdp(c.udpPort, datagram(h, {}).data());
    // Scrapes after datagrams 50, 100, 150 and 200, so serving and receiving overlap.
    if (seq % 50 == 0) {
      EXPECT_EQ(httpRequest(c.httpPort, "GET", "/metrics").status, 200);
    }
  }
  std::string page;
  EXPECT_TRUE(eventually([&] {
    page = c.page();
    return hasLine(page, "sflowdump_datagrams_received_total 200");
  })) << page;
  EXPECT_TRUE(hasLine(page, "sflowdump_agent_lost_datagrams_total{agent=\"10.0.0.1\",sub_agent=\"0\"} 0")) << page;
  EXPECT_TRUE(hasLine(page, "sflowdump_kernel_drops_total 0"));

  // The server closes the unfinished request once it has been idle for
  // its timeout.
  pollfd p{unfinished, POLLIN, 0};
  // Five seconds beyond the idle timeout, in milliseconds for poll.
  const int waitMs = (MetricsEndpoint::kIdleTimeoutSeconds + 5) * 1000;
  ASSERT_EQ(poll(&p, 1, waitMs), 1);
  char byte;
  // 0 is an orderly close and -1 a reset; a positive result would mean that the server answered
  // the half request.
  EXPECT_LE(recv(unfinished, &byte, 1, 0), 0) << "closed without an answer";
  // Measured from the moment of sending, because the steps in between have already used up part of
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - sentAt, std::chrono::seconds(MetricsEndpoint::kIdleTimeoutSeconds + 5));
  close(unfinished);
  for (int fd : crowd) close(fd);
  EXPECT_EQ(httpRequest(c.httpPort, "GET", "/metrics").status, 200);
  RunResult r = c.run.stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// With NetFlow export, the exporters' figures: one version 5 message per
// IPv4 sample here, sent to a collector that takes them.
TEST(MetricsEndpoint, NetflowExportFigures) {
  SKIP_WITHOUT_ENDPOINT();
  // Created before the collector because its port goes on the command line.
  UdpReceiver netflowCollector;
  const std::string port = std::to_string(netflowCollector.port());
  Collector c("127.0.0.1:", {"-c", "127.0.0.1", "-d", port});
  ASSERT_TRUE(c.serving()) << c.run.currentErrors();
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    DatagramHeader h;
    h.sequence = seq;
    FlowSampleFields f;
    // The sample sequence advances with the datagram's, so neither shows a gap.
    f.sequence = seq;
    SampledHeaderFields sampled;
    sampled.header = ethernetIPv4Udp(std::vector<uint8_t>(64, 0));
    sendUdp(c.udpPort, datagram(h, {flowSample(f, {sampledHeaderRecord(sampled)})}).data());
  }
  const std::string labels = "{collector=\"127.0.0.1/" + port + "\",version=\"5\"}";
  std::string page;
  EXPECT_TRUE(eventually([&] {
    // Once the third record is counted, the message and error figures are read from the same page.
    page = c.page();
    return hasLine(page, "sflowdump_netflow_records_total" + labels + " 3");
  })) << page;
  EXPECT_TRUE(hasLine(page, "sflowdump_netflow_messages_total" + labels + " 3")) << page;
  EXPECT_TRUE(hasLine(page, "sflowdump_netflow_send_errors_total" + labels + " 0")) << page;
}

// A service's reload (SIGHUP) never stops a collector serving metrics.
TEST(MetricsEndpoint, HangupDoesNotEndTheRun) {
  SKIP_WITHOUT_ENDPOINT();
  Collector c;
  ASSERT_TRUE(c.serving()) << c.run.currentErrors();
  // The default action of SIGHUP ends a process, so the datagram sent next is counted only if the
  // collector handles or ignores the signal.
  c.run.signal(SIGHUP);
  sendUdp(c.udpPort, datagram({}).data());
  EXPECT_TRUE(eventually([&] { return hasLine(c.page(), "sflowdump_datagrams_received_total 1"); }));
  RunResult r = c.run.stop();
  EXPECT_EQ(r.exitCode, 0);
  // An empty standard error means that the hangup may not leave a message either.
  EXPECT_EQ(r.err, "");
}

TEST(MetricsEndpoint, PortTakenRefusesToStart) {
  SKIP_WITHOUT_ENDPOINT();
  // Close-on-exec keeps the collector started below from inheriting this socket.
  int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // The port is still 0 here, so the system picks a free one, and getsockname reads it back.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  // The time limit covers a collector that starts after all and would otherwise keep running.
  RunResult r = runSflowdump({"-q", "-p", std::to_string(freeUdpPort()), "-M", "127.0.0.1:" + port},
                             "", std::chrono::seconds(10));
  close(blocker);
  EXPECT_EQ(r.exitCode, exitCode(-42));
  // Collector::start searches for the same "Address already in use" text to decide on another
  // attempt, so a new wording has to be changed in both places.
  EXPECT_EQ(r.err, "-M: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
}

// The counterpart of SKIP_WITHOUT_ENDPOINT: in a given build either this test runs or the ones
// using the macro do.
TEST(MetricsEndpoint, BuildWithoutTheLibraryRefusesMetrics) {
  if (MetricsEndpoint::available()) GTEST_SKIP() << "built with libmicrohttpd";
  RunResult r = runSflowdump({"-q", "-p", std::to_string(freeUdpPort()), "-M", "127.0.0.1:9"}, "",
                             std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, exitCode(-42));
  EXPECT_NE(r.err.find("-M needs libmicrohttpd"), std::string::npos) << r.err;
}

// There is no skip here, so these messages have to be the same with and without libmicrohttpd: the
// options are checked before the library is needed. 70000 is above the highest port, 65535, and 0
// and 604801 lie just outside the range of -T.
TEST(MetricsEndpoint, UsageErrorsNameTheOption) {
  const std::string capture = writeTempFile(std::string(), "empty.pcap");
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"-M", "abc"}, "sflowdump: -M: not [host:]port: abc"},
      {{"-M", "70000"}, "sflowdump: -M: not [host:]port: 70000"},
      {{"-M", "127.0.0.1:"}, "sflowdump: -M: not [host:]port: 127.0.0.1:"},
      {{"-M", "::1:9145"}, "sflowdump: -M: not [host:]port: ::1:9145"},
      {{"-M", "[::1]"}, "sflowdump: -M: not [host:]port: [::1]"},
      {{"-M", "9145", "-T", "0"}, "sflowdump: -T: not a number of seconds from 1 to 604800: 0"},
      {{"-M", "9145", "-T", "604801"}, "sflowdump: -T: not a number of seconds from 1 to 604800: 604801"},
      {{"-M", "9145", "-T", "5m"}, "sflowdump: -T: not a number of seconds from 1 to 604800: 5m"},
      {{"-M"}, "sflowdump: -M: needs [host:]port"},
      {{"-T", "60"}, "sflowdump: -T: sets how long -M keeps a counter series: it needs -M"},
      {{"-r", capture, "-M", "9145"}, "sflowdump: -M: serves the metrics of a live collector: not with -r"},
  };
  for (const Case& c : cases) {
    RunResult r = runSflowdump(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.firstLine;
    // Only the first line is compared, so more text may follow it. Without a line break, find
    // gives npos and the whole text is compared.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
  }
}

}  // namespace
