// A real Prometheus (Debian's prometheus) scrapes the endpoint every
// second while a capture is replayed into the collector, and its HTTP API
// answers with the capture's figures: an interface's ifInOctets and the
// name the agent gave it, and the datagrams removed from the replay as
// lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <fstream>
#include <string>

#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/http.h"
#include "kit/json.h"
#include "kit/pcap.h"
#include "kit/peers.h"
#include "kit/sflow.h"
#include "metrics/http_endpoint.h"

namespace {

std::string urlEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The one series an instant query returns, or a null value.
Json queryOne(int prometheusPort, const std::string& query) {
  HttpReply r = httpRequest(prometheusPort, "GET", "/api/v1/query?query=" + urlEncoded(query));
  std::optional<Json> answer = parseJson(r.body);
  if (r.status != 200 || !answer || (*answer)["status"].str() != "success") return Json{};
  const Json& result = (*answer)["data"]["result"];
  if (!result.isArray() || result.items.size() != 1) return Json{};
  return result[0];
}

// The value of the query's one series as Prometheus writes it, or "".
std::string queryValue(int prometheusPort, const std::string& query) {
  Json series = queryOne(prometheusPort, query);
  return series.isObject() ? series["value"][1].str() : "";
}

// 20 datagrams of agent 192.0.2.1, 100 ms apart, each with a counter
// sample of interface 3 (its ifInOctets past 32 bits and growing, its name
// "eth0"); the datagrams with sequence numbers 5, 6 and 12 removed.
std::string replayCapture() {
  PcapWriter pcap;
  for (uint32_t seq = 1; seq <= 20; ++seq) {
    if (seq == 5 || seq == 6 || seq == 12) continue;
    DatagramHeader h;
    h.agent = {192, 0, 2, 1};
    h.sequence = seq;
    h.uptime = 1000 * seq;
    Xdr generic = fixedCounterBlock(kGenericInterfaceLayout, {3, 6, 1000000000, 1, 3, 5000000000ull + seq});
    Xdr name = tagged(counterTag::kPortName, Xdr().str("eth0"));
    pcap.record(ethernetIPv4Udp(datagram(h, {counterSample(seq, 0, 3, {generic, name})}).data()), 1000,
                std::nullopt, seq * 100000);
  }
  return writeTempFile(pcap.str(), "replay.pcap");
}

TEST(MetricsPrometheus, ScrapedFiguresOfAReplayedCapture) {
  if (!MetricsEndpoint::available()) GTEST_SKIP() << "built without libmicrohttpd";
  if (!havePeer("prometheus")) GTEST_SKIP() << "prometheus (package prometheus) not installed";
  const int udpPort = freeUdpPort();
  const int metricsPort = freeTcpPort();
  BackgroundRun collector({"-q", "-p", std::to_string(udpPort), "-M", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(eventually([&] { return httpRequest(metricsPort, "GET", "/metrics").status == 200; }))
      << collector.currentErrors();

  const std::string dir = tempSubdirectory("prometheus");
  std::ofstream(dir + "/prometheus.yml") << "global:\n"
                                            "  scrape_interval: 1s\n"
                                            "  evaluation_interval: 1s\n"
                                            "scrape_configs:\n"
                                            "  - job_name: sflowdump\n"
                                            "    static_configs:\n"
                                            "      - targets: ['127.0.0.1:"
                                         << metricsPort << "']\n";
  // A port that was free a moment ago may be taken by a test running
  // beside this one before Prometheus binds it: then another is tried.
  int prometheusPort = 0;
  std::unique_ptr<PeerProcess> prometheus;
  for (int attempt = 0; attempt < 5; ++attempt) {
    prometheusPort = freeTcpPort();
    prometheus = std::make_unique<PeerProcess>(std::vector<std::string>{
        "prometheus", "--config.file=" + dir + "/prometheus.yml", "--storage.tsdb.path=" + dir + "/data",
        "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)});
    bool taken = false;
    eventually([&] {
      taken = prometheus->currentError().find("address already in use") != std::string::npos;
      return taken || queryValue(prometheusPort, "up{job=\"sflowdump\"}") == "1";
    }, std::chrono::seconds(30));
    if (!taken) break;
    prometheus->stop();
  }
  ASSERT_TRUE(eventually([&] { return queryValue(prometheusPort, "up{job=\"sflowdump\"}") == "1"; },
                         std::chrono::seconds(30)))
      << prometheus->currentError();

  // Replayed at the capture's pace (about 2 s) while Prometheus scrapes.
  RunResult replay = runSflowdump({"-r", replayCapture(), "-f", "127.0.0.1/" + std::to_string(udpPort)});
  ASSERT_EQ(replay.exitCode, 0) << replay.err;

  const std::string octets = "sflowdump_if_in_octets_total{agent=\"192.0.2.1\",ifindex=\"3\"}";
  EXPECT_TRUE(eventually([&] { return queryValue(prometheusPort, octets) == "5000000020"; }, std::chrono::seconds(30)))
      << queryValue(prometheusPort, octets);
  Json series = queryOne(prometheusPort, octets);
  ASSERT_TRUE(series.isObject());
  EXPECT_EQ(series["metric"]["ifname"].str(), "eth0");
  EXPECT_EQ(series["metric"]["job"].str(), "sflowdump");
  EXPECT_EQ(queryValue(prometheusPort, "sflowdump_agent_lost_datagrams_total{agent=\"192.0.2.1\"}"), "3");
  EXPECT_EQ(queryValue(prometheusPort, "sflowdump_agent_datagrams_total{agent=\"192.0.2.1\"}"), "17");
  EXPECT_EQ(queryValue(prometheusPort, "sflowdump_datagrams_received_total"), "17");
  // Scraped more than once while it ran, and every scrape taken.
  EXPECT_EQ(queryValue(prometheusPort, "min_over_time(up{job=\"sflowdump\"}[1m])"), "1");
  prometheus->stop();
  RunResult r = collector.stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
