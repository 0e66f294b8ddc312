// The agents' counters as metric series: counter samples decoded through
// the series' field-level output into the table, the page written from
// the workers' snapshots, the table's bound and the series timeout (the
// clock given by the test).
#include <gtest/gtest.h>

#include <bit>

#include "datagram/driver.h"
#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/in_process.h"
#include "kit/sflow.h"
#include "metrics/counter_series.h"
#include "metrics/snapshot.h"

namespace {

constexpr int64_t kSecond = 1000000;

// A generic interface block with the given ifIndex, ifInOctets and
// ifOutOctets; speed 1 Gbit/s, full duplex, admin up and oper down, and
// the packet counters numbered by their field.
Xdr genericBlock(uint32_t ifIndex, uint64_t inOctets, uint64_t outOctets) {
  return fixedCounterBlock(kGenericInterfaceLayout, {ifIndex, 6, 1000000000, 1, 1, inOctets, 7, 8, 9, 10, 11, 12,
                                                     outOctets, 14, 15, 16, 17, 18, 0});
}

Xdr portNameBlock(const std::string& name) { return tagged(counterTag::kPortName, Xdr().str(name)); }

Xdr agentDatagram(std::array<uint8_t, 4> agent, uint32_t sequence, const std::vector<Xdr>& samples) {
  DatagramHeader h;
  h.agent = agent;
  h.sequence = sequence;
  return datagram(h, samples);
}

// A decoder without a field-level output of its own (as with -q) whose
// counter samples fill the table.
struct SeriesDecoder {
  explicit SeriesDecoder(size_t maxSeries = 100, int64_t timeoutMicros = 300 * kSecond)
      : table(maxSeries, timeoutMicros), fields(table, nullptr), decoder(vlans, nullptr, nullptr) {
    decoder.watchCounterSamples(&fields);
  }

  void decode(const Xdr& d, int64_t timeMicros = 1000 * kSecond) {
    decodeDatagram(decoder, Datagram{d.data().data(), static_cast<uint32_t>(d.size()), unknownSender(), 0, timeMicros});
  }
  std::string page() {
    std::vector<WorkerSnapshot> workers(1);
    workers[0].series = table.series();
    std::string out;
    renderMetrics(HealthFigures{}, workers, out);
    return out;
  }

  VlanFilter vlans;
  CounterSeriesTable table;
  CounterSeriesFields fields;
  Decoder decoder;
};

bool hasLine(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsSeries, InterfaceCountersNamedFromThePortNameBlock) {
  SeriesDecoder d;
  d.decode(agentDatagram({192, 0, 2, 1}, 1,
                         {counterSample(1, 0, 3,
                                        {genericBlock(3, 123456789012, 987654321),
                                         fixedCounterBlock(kEthernetLayout), portNameBlock("eth0")})}));
  const std::string page = d.page();
  const std::string labels = "{agent=\"192.0.2.1\",ifindex=\"3\",ifname=\"eth0\"}";
  EXPECT_TRUE(hasLine(page,
                      "# HELP sflowdump_if_in_octets_total Octets received (ifInOctets).\n"
                      "# TYPE sflowdump_if_in_octets_total counter\n"
                      "sflowdump_if_in_octets_total" + labels + " 123456789012"))
      << page;
  const std::string expected[] = {
      "sflowdump_if_out_octets_total" + labels + " 987654321",
      "sflowdump_if_type" + labels + " 6",
      "sflowdump_if_speed_bytes_per_second" + labels + " 125000000",
      "sflowdump_if_direction" + labels + " 1",
      "sflowdump_if_admin_up" + labels + " 1",
      "sflowdump_if_oper_up" + labels + " 0",
      "sflowdump_if_in_ucast_packets_total" + labels + " 7",
      "sflowdump_if_in_unknown_protos_total" + labels + " 12",
      "sflowdump_if_out_errors_total" + labels + " 18",
      "sflowdump_if_promiscuous_mode" + labels + " 0",
      // The Ethernet fields hold their field numbers.
      "sflowdump_if_dot3_alignment_errors_total" + labels + " 1",
      "sflowdump_if_dot3_symbol_errors_total" + labels + " 13",
  };
  for (const std::string& line : expected) EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
}

// The name may come in a sample of its own; a counter that goes back (the
// agent restarted) is shown as sent.
TEST(MetricsSeries, NameFromAnotherSampleAndACounterThatGoesBack) {
  SeriesDecoder d;
  d.decode(agentDatagram({192, 0, 2, 1}, 1, {counterSample(1, 0, 5, {genericBlock(5, 5000, 0)})}));
  EXPECT_TRUE(hasLine(d.page(), "sflowdump_if_in_octets_total{agent=\"192.0.2.1\",ifindex=\"5\",ifname=\"\"} 5000"));
  d.decode(agentDatagram({192, 0, 2, 1}, 2, {counterSample(2, 0, 5, {portNameBlock("uplink \"A\"")})}));
  d.decode(agentDatagram({192, 0, 2, 1}, 3, {counterSample(3, 0, 5, {genericBlock(5, 40, 0)})}));
  const std::string page = d.page();
  EXPECT_TRUE(hasLine(page, "sflowdump_if_in_octets_total{agent=\"192.0.2.1\",ifindex=\"5\",ifname=\"uplink \\\"A\\\"\"} 40"))
      << page;
  EXPECT_EQ(d.table.series().size(), 1u);
}

// A version 4 counter sample: the generic block and the Ethernet block of
// counter block version 2, without tags of their own.
TEST(MetricsSeries, Version4CounterSample) {
  SeriesDecoder d;
  DatagramHeader h;
  h.version = 4;
  h.agent = {198, 51, 100, 7};
  Xdr blocks = fixedCounterBody(kGenericInterfaceLayout, {12, 6, 100000000, 1, 3, 4242})
                   .append(fixedCounterBody(kEthernetLayout, {5}));
  d.decode(datagram(h, {counterSampleV2V4(1, 12, 30, 2, blocks)}));
  const std::string page = d.page();
  const std::string labels = "{agent=\"198.51.100.7\",ifindex=\"12\",ifname=\"\"}";
  EXPECT_TRUE(hasLine(page, "sflowdump_if_in_octets_total" + labels + " 4242")) << page;
  EXPECT_TRUE(hasLine(page, "sflowdump_if_dot3_alignment_errors_total" + labels + " 5")) << page;
  EXPECT_TRUE(hasLine(page, "sflowdump_if_speed_bytes_per_second" + labels + " 12500000")) << page;
}

TEST(MetricsSeries, HostBlocksPerDataSource) {
  SeriesDecoder d;
  std::vector<uint64_t> cpu(17, 0);
  cpu[0] = std::bit_cast<uint32_t>(0.5f);
  cpu[1] = std::bit_cast<uint32_t>(0.25f);
  cpu[2] = std::bit_cast<uint32_t>(0.1f);
  cpu[5] = 8;      // cpu_num
  cpu[8] = 1500;   // cpu_user, ms
  cpu[14] = 250;   // cpu_sintr, ms
  d.decode(agentDatagram({10, 1, 1, 1}, 1,
                         {counterSample(1, 2, 1,
                                        {fixedCounterBlock(kHostCpuLayout, cpu),
                                         fixedCounterBlock(kHostMemoryLayout, {16ull << 30, 1ull << 30}),
                                         fixedCounterBlock(kHostDiskIoLayout, {500ull << 30, 100ull << 30, 0, 42, 4096})})}));
  const std::string page = d.page();
  const std::string labels = "agent=\"10.1.1.1\",data_source=\"2:1\"";
  const std::string expected[] = {
      "sflowdump_host_load1{" + labels + "} 0.5",
      "sflowdump_host_load5{" + labels + "} 0.25",
      "sflowdump_host_load15{" + labels + "} 0.1",
      "sflowdump_host_cpus{" + labels + "} 8",
      "sflowdump_host_cpu_seconds_total{" + labels + ",mode=\"user\"} 1.5",
      "sflowdump_host_cpu_seconds_total{" + labels + ",mode=\"softirq\"} 0.25",
      "sflowdump_host_memory_total_bytes{" + labels + "} 17179869184",
      "sflowdump_host_memory_free_bytes{" + labels + "} 1073741824",
      "sflowdump_host_disk_total_bytes{" + labels + "} 536870912000",
      "sflowdump_host_disk_reads_total{" + labels + "} 42",
      "sflowdump_host_disk_read_bytes_total{" + labels + "} 4096",
  };
  for (const std::string& line : expected) EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  // One HELP and TYPE for the family of the seven CPU modes.
  size_t helps = 0;
  for (size_t at = 0; (at = page.find("# HELP sflowdump_host_cpu_seconds_total ", at)) != std::string::npos; ++at) ++helps;
  EXPECT_EQ(helps, 1u);
  EXPECT_EQ(page.find("sflowdump_if_"), std::string::npos) << "no interface series from host blocks";
}

// The series timeout, by the clock of the datagrams' receipt and the
// clock given to expire(); a series that comes back is a new one.
TEST(MetricsSeries, SeriesNotSentForTheTimeoutAreDropped) {
  SeriesDecoder d(100, 300 * kSecond);
  auto send = [&](uint32_t ifIndex, int64_t at) {
    d.decode(agentDatagram({192, 0, 2, 1}, ifIndex, {counterSample(ifIndex, 0, ifIndex, {genericBlock(ifIndex, ifIndex * 100, 0)})}),
             at);
  };
  send(1, 1000 * kSecond);
  send(2, 1100 * kSecond);
  send(3, 1200 * kSecond);
  d.table.expire(1300 * kSecond);  // 300 s after the first: kept
  EXPECT_EQ(d.table.series().size(), 3u);
  d.table.expire(1300 * kSecond + 1);
  ASSERT_EQ(d.table.series().size(), 2u);
  // The series moved into the freed place is still found by its key.
  send(3, 1450 * kSecond);
  EXPECT_EQ(d.table.series().size(), 2u);
  d.table.expire(1401 * kSecond);  // interface 2 last seen at 1100
  ASSERT_EQ(d.table.series().size(), 1u);
  EXPECT_EQ(d.table.series()[0].first, 3u);
  const std::string page = d.page();
  EXPECT_TRUE(hasLine(page, "sflowdump_if_in_octets_total{agent=\"192.0.2.1\",ifindex=\"3\",ifname=\"\"} 300")) << page;
  EXPECT_EQ(page.find("ifindex=\"1\""), std::string::npos);
  EXPECT_EQ(page.find("ifindex=\"2\""), std::string::npos);
  send(1, 1500 * kSecond);
  EXPECT_EQ(d.table.series().size(), 2u);
}

TEST(MetricsSeries, TableBoundRefusesNewSeriesAndCountsThem) {
  SeriesDecoder d(2);
  for (uint32_t i = 1; i <= 3; ++i)
    d.decode(agentDatagram({192, 0, 2, 1}, i, {counterSample(i, 0, i, {genericBlock(i, i, 0)})}));
  d.decode(agentDatagram({192, 0, 2, 1}, 4, {counterSample(4, 0, 1, {genericBlock(1, 77, 0)})}));
  EXPECT_EQ(d.table.series().size(), 2u);
  EXPECT_EQ(d.table.untracked(), 1u);
  EXPECT_TRUE(hasLine(d.page(), "sflowdump_if_in_octets_total{agent=\"192.0.2.1\",ifindex=\"1\",ifname=\"\"} 77"));
}

// Several workers: an agent's figures summed into one row, a series held
// by two workers shown once, with the later values.
TEST(MetricsSeries, WorkersSnapshotsMerged) {
  Address agent{};
  agent.type = kAddressIPv4;
  agent.bytes[0] = 192, agent.bytes[1] = 0, agent.bytes[2] = 2, agent.bytes[3] = 1;
  std::vector<WorkerSnapshot> workers(2);
  workers[0].agents.push_back({agent, 0, 10, 40, 1, 2, {2, 1, 0}, 0, 0, 5 * kSecond});
  workers[1].agents.push_back({agent, 0, 5, 20, 0, 1, {1, 0, 1}, 1, 1, 7 * kSecond + 250000});
  SeriesDecoder early, late;
  early.decode(agentDatagram({192, 0, 2, 1}, 1, {counterSample(1, 0, 3, {genericBlock(3, 100, 0)})}), 5 * kSecond);
  late.decode(agentDatagram({192, 0, 2, 1}, 2, {counterSample(2, 0, 3, {genericBlock(3, 200, 0)})}), 6 * kSecond);
  workers[0].series = late.table.series();
  workers[1].series = early.table.series();
  HealthFigures health;
  health.workers = 2;
  health.datagrams = 15;
  std::string page;
  renderMetrics(health, workers, page);
  const std::string labels = "{agent=\"192.0.2.1\",sub_agent=\"0\"}";
  const std::string expected[] = {
      "sflowdump_workers 2",
      "sflowdump_datagrams_received_total 15",
      "sflowdump_decode_errors_total 1",
      "sflowdump_agent_datagrams_total" + labels + " 15",
      "sflowdump_agent_samples_total" + labels + " 60",
      "sflowdump_agent_decode_errors_total" + labels + " 1",
      "sflowdump_agent_lost_datagrams_total" + labels + " 3",
      "sflowdump_agent_lost_samples_total{agent=\"192.0.2.1\",sub_agent=\"0\",sample_type=\"flow\"} 3",
      "sflowdump_agent_lost_samples_total{agent=\"192.0.2.1\",sub_agent=\"0\",sample_type=\"counter\"} 1",
      "sflowdump_agent_lost_samples_total{agent=\"192.0.2.1\",sub_agent=\"0\",sample_type=\"discard\"} 1",
      "sflowdump_agent_duplicate_datagrams_total" + labels + " 1",
      "sflowdump_agent_resets_total" + labels + " 1",
      "sflowdump_agent_last_seen_seconds" + labels + " 7.25",
      "sflowdump_if_in_octets_total{agent=\"192.0.2.1\",ifindex=\"3\",ifname=\"\"} 200",
  };
  for (const std::string& line : expected) EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  EXPECT_EQ(page.find("ifname=\"\"} 100"), std::string::npos);
}

// The process's figures: forwarding targets, Kafka and NetFlow as labelled
// families, the accept list's refusals only with -A, the datagrams sent
// unspoofed only with -P.
TEST(MetricsSeries, ProcessFiguresOfTargetsAndKafka) {
  HealthFigures h;
  h.targets = {{"10.0.0.5/6343", 100, 2, 1}, {"[2001:db8::5]/6343", 98, 4, 0}};
  h.hasKafka = true;
  h.kafka = {"sflow", 50, 40, 3, 2};
  h.hasNetflow = true;
  h.netflow = {"192.0.2.50/2055", 10, 12, 340, 1};
  std::string page;
  renderMetrics(h, {}, page);
  const std::string expected[] = {
      "sflowdump_forwarded_datagrams_total 198",
      "# HELP sflowdump_target_sent_total Datagrams sent to the forwarding target.\n"
      "# TYPE sflowdump_target_sent_total counter\n"
      "sflowdump_target_sent_total{target=\"10.0.0.5/6343\"} 100\n"
      "sflowdump_target_sent_total{target=\"[2001:db8::5]/6343\"} 98",
      "sflowdump_target_dropped_total{target=\"[2001:db8::5]/6343\"} 4",
      "sflowdump_target_errors_total{target=\"10.0.0.5/6343\"} 1",
      "sflowdump_kafka_produced_total{topic=\"sflow\"} 50",
      "sflowdump_kafka_delivered_total{topic=\"sflow\"} 40",
      "sflowdump_kafka_dropped_total{topic=\"sflow\"} 3",
      "sflowdump_kafka_failed_total{topic=\"sflow\"} 2",
      "# TYPE sflowdump_kafka_queue_messages gauge\nsflowdump_kafka_queue_messages{topic=\"sflow\"} 8",
      "sflowdump_netflow_messages_total{collector=\"192.0.2.50/2055\",version=\"10\"} 12",
      "sflowdump_netflow_records_total{collector=\"192.0.2.50/2055\",version=\"10\"} 340",
      "sflowdump_netflow_send_errors_total{collector=\"192.0.2.50/2055\",version=\"10\"} 1",
  };
  for (const std::string& line : expected) EXPECT_TRUE(hasLine(page, line)) << line << "\n" << page;
  EXPECT_EQ(page.find("sflowdump_rejected_datagrams_total"), std::string::npos);
  EXPECT_EQ(page.find("sflowdump_target_unspoofed_total"), std::string::npos) << "only with -P";
  for (TargetFigures& t : h.targets) t.keepsSource = true;
  h.targets[1].unspoofed = 6;
  h.acceptListGiven = true;
  h.rejected = 7;
  page.clear();
  renderMetrics(h, {}, page);
  EXPECT_TRUE(hasLine(page, "sflowdump_rejected_datagrams_total 7"));
  EXPECT_TRUE(hasLine(page, "sflowdump_target_unspoofed_total{target=\"10.0.0.5/6343\"} 0"));
  EXPECT_TRUE(hasLine(page, "sflowdump_target_unspoofed_total{target=\"[2001:db8::5]/6343\"} 6"));
}

// Every event reaches the run's own output: the text dump of a counter
// sample (and of the flow sample beside it) is the same with the series'
// output in front as without it.
TEST(MetricsSeries, FieldsPassedOnToTheRunsOwnOutput) {
  const Xdr d = agentDatagram({192, 0, 2, 1}, 1,
                              {counterSample(1, 0, 3, {genericBlock(3, 1, 2), portNameBlock("eth0")}),
                               flowSample({}, {})});
  InProcessDecoder plain(kOutputText);
  plain.decode(d.data().data(), d.size());
  InProcessDecoder watched(kOutputText);
  CounterSeriesTable table(10, kSecond);
  CounterSeriesFields fields(table, watched.decoder().fields());
  VlanFilter vlans;
  Decoder decoder(vlans, watched.decoder().fields(), nullptr);
  decoder.watchCounterSamples(&fields);
  decodeDatagram(decoder, Datagram{d.data().data(), static_cast<uint32_t>(d.size()), unknownSender(), 0, 0});
  watched.buffer().flush();
  EXPECT_EQ(maskClock(watched.out()), maskClock(plain.out()));
  EXPECT_EQ(table.series().size(), 1u);
}

}  // namespace
