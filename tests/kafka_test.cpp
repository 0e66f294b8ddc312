// Publishing to Kafka (-k, -K, -X) against librdkafka's mock cluster, a
// real broker protocol on loopback, read back with kcat.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/counter_blocks.h"
#include "kit/harness.h"
#include "kit/pcap.h"
#include "kit/sflow.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr int kPartitions = 6;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasKcat() { return std::system("command -v kcat >/dev/null 2>&1") == 0; }

// The mock cluster helper: BROKERS brokers, one topic of kPartitions
// partitions, commands through its standard input.
class MockCluster {
 public:
  explicit MockCluster(const std::string& topic, int brokers = 3) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close_range(3, ~0U, 0);
      execl(KAFKA_MOCK_CLUSTER_BINARY, KAFKA_MOCK_CLUSTER_BINARY, std::to_string(brokers).c_str(), topic.c_str(),
            std::to_string(kPartitions).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    commands_ = in[1];
    answers_ = out[0];
    bootstrap_ = readLine(seconds(10));
  }
  ~MockCluster() {
    if (commands_ >= 0) close(commands_);
    if (answers_ >= 0) close(answers_);
    if (pid_ <= 0) return;
    int status = 0;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds(5))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& bootstrap() const { return bootstrap_; }
  // "down N" or "up N"; true when the helper answered "ok".
  bool command(const std::string& line) {
    std::string withNewline = line + "\n";
    if (write(commands_, withNewline.data(), withNewline.size()) != static_cast<ssize_t>(withNewline.size()))
      return false;
    return readLine(seconds(5)) == "ok";
  }

 private:
  std::string readLine(Clock::duration timeout) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      pollfd p{answers_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(answers_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
  std::string bootstrap_;
};

// A program run to its end, killed after `timeout`.
RunResult runBounded(const std::vector<std::string>& argv, Clock::duration timeout, const std::string& inPath = "") {
  std::string outPath = writeTempFile("", "out"), errPath = writeTempFile("", "err");
  pid_t pid = spawnWithFiles(argv, inPath, outPath, errPath);
  int status = 0;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                  std::chrono::duration_cast<milliseconds>(timeout))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  RunResult r;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

struct Message {
  int partition;
  std::string key;
  std::string value;
};

// Everything in the topic, read by kcat from the beginning to the end of
// every partition.
std::vector<Message> consume(const std::string& bootstrap, const std::string& topic) {
  RunResult r = runBounded({"kcat", "-b", bootstrap, "-C", "-t", topic, "-o", "beginning", "-e", "-q", "-f",
                            "%p %k %s\\n"},
                           seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<Message> messages;
  for (const std::string& line : splitLines(r.out)) {
    size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (second == std::string::npos) {
      ADD_FAILURE() << "kcat line: " << line;
      continue;
    }
    messages.push_back({std::stoi(line.substr(0, first)), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
  }
  return messages;
}

// The consumed values are the expected lines as a multiset: nothing lost,
// nothing twice.
void expectSameLines(const std::vector<Message>& messages, std::vector<std::string> expected) {
  std::vector<std::string> values;
  for (const Message& m : messages) values.push_back(m.value);
  std::sort(values.begin(), values.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), values.begin(), values.end(), std::back_inserter(missing));
  std::set_difference(values.begin(), values.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_EQ(missing.size(), 0u) << "first missing: " << (missing.empty() ? "" : missing.front());
  EXPECT_EQ(extra.size(), 0u) << "first extra (or twice): " << (extra.empty() ? "" : extra.front());
}

// Each key's messages sit in one partition, in the order in which the
// lines were written; returns the keys.
std::set<std::string> expectKeyedInOrder(const std::vector<Message>& messages, const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<const Message*>> byKey;
  for (const Message& m : messages) byKey[m.key].push_back(&m);
  std::set<std::string> keys;
  for (const auto& [key, ofKey] : byKey) {
    keys.insert(key);
    size_t next = 0;  // where the next of this key's values is looked for
    for (const Message* m : ofKey) {
      EXPECT_EQ(m->partition, ofKey.front()->partition) << key;
      auto found = std::find(lines.begin() + static_cast<long>(next), lines.end(), m->value);
      EXPECT_NE(found, lines.end()) << key << " out of order: " << m->value;
      if (found == lines.end()) break;
      next = static_cast<size_t>(found - lines.begin()) + 1;
    }
  }
  return keys;
}

// Counter samples of several agents, IPv4 and IPv6, interleaved: each
// datagram one CNTR line; `rounds` datagrams per agent.
const std::vector<std::string> kAgents = {"192.0.2.1", "192.0.2.2", "198.51.100.7", "203.0.113.250", "2001:db8::7",
                                          "2001:db8:0:1::1"};

Xdr agentDatagram(size_t agent, uint32_t sequence) {
  const Xdr sample = switchPortCounterSample(sequence, static_cast<uint32_t>(agent + 1));
  if (agent < 4) {
    DatagramHeader h;
    static const std::array<uint8_t, 4> v4[] = {{192, 0, 2, 1}, {192, 0, 2, 2}, {198, 51, 100, 7}, {203, 0, 113, 250}};
    h.agent = v4[agent];
    h.sequence = sequence;
    return datagram(h, {sample});
  }
  Xdr d;
  d.u32(5);
  if (agent == 4) d.addr6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
  else d.addr6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1});
  d.u32(0).u32(sequence).u32(1000).u32(1).append(sample);
  return d;
}

// A capture file of `rounds` rounds of one datagram of every agent, cut
// into pieces of `roundsPerPiece` rounds (the first with the file header).
std::vector<std::string> agentsCapturePieces(uint32_t rounds, uint32_t roundsPerPiece) {
  PcapWriter w(PcapOptions{.linktype = kBareDatagramLinkType});
  std::vector<std::string> pieces;
  size_t cut = 0;
  for (uint32_t round = 0; round < rounds; ++round) {
    for (size_t agent = 0; agent < kAgents.size(); ++agent) w.datagram(agentDatagram(agent, round + 1));
    if ((round + 1) % roundsPerPiece != 0 && round + 1 != rounds) continue;
    pieces.push_back(w.str().substr(cut));
    cut = w.str().size();
  }
  return pieces;
}

std::string agentsCapture(uint32_t rounds) {
  std::string whole;
  for (const std::string& piece : agentsCapturePieces(rounds, rounds)) whole += piece;
  return whole;
}

struct Capture {
  const char* name;
  std::string path;
  std::set<std::string> agents;
};

std::vector<Capture> captures() {
  return {{"ovs", std::string(SFLOWDUMP_EXAMPLES) + "/ovs_rate1_hdr128.pcap", {"127.0.0.1"}},
          {"pmacct", std::string(SFLOWDUMP_EXAMPLES) + "/pmacct_veth_vlan_rate2.pcap", {"192.0.2.1"}},
          {"agents", writeTempFile(agentsCapture(20), "agents.pcap"), {kAgents.begin(), kAgents.end()}}};
}

// The output option whose lines are published.
class KafkaPublishing : public testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override {
    if (!hasKcat()) GTEST_SKIP() << "kcat is not installed";
  }
  // The output option, then `more`.
  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> all = GetParam();
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

TEST_P(KafkaPublishing, CaptureLinesArriveOncePerPartitionOfTheirAgent) {
  for (const Capture& capture : captures()) {
    SCOPED_TRACE(capture.name);
    MockCluster cluster("sflow");
    ASSERT_NE(cluster.bootstrap(), "");
    RunResult plain = runSflowdump(args({"-r", capture.path}));
    ASSERT_EQ(plain.exitCode, 0);
    const std::vector<std::string> lines = splitLines(plain.out);
    ASSERT_FALSE(lines.empty());

    RunResult published = runSflowdump(args({"-r", capture.path, "-k", cluster.bootstrap(), "-S"}), "", seconds(20));
    EXPECT_EQ(published.exitCode, 0) << published.err;
    EXPECT_EQ(published.out, "");
    const std::string n = std::to_string(lines.size());
    EXPECT_NE(published.err.find("stats kafka topic=sflow produced=" + n + " delivered=" + n +
                                 " dropped=0 failed=0 last_error=none\n"),
              std::string::npos)
        << published.err;

    std::vector<Message> messages = consume(cluster.bootstrap(), "sflow");
    expectSameLines(messages, lines);
    EXPECT_EQ(expectKeyedInOrder(messages, lines), capture.agents);
  }
}

TEST_P(KafkaPublishing, TopicOfTheCommandLine) {
  MockCluster cluster("sflow.lines-2");
  std::string path = writeTempFile(agentsCapture(1), "agents.pcap");
  RunResult r = runSflowdump(args({"-r", path, "-k", cluster.bootstrap(), "-K", "sflow.lines-2"}), "", seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(consume(cluster.bootstrap(), "sflow.lines-2").size(), kAgents.size());
}

// A broker goes down in the middle of a steady stream and comes back: what
// was queued for the partitions it leads is sent once it is back, none of
// it lost or stored twice, each agent's in order. (These mock brokers keep
// a batch sent again after a lost acknowledgement, where Kafka's discard
// it for an idempotent producer, so a broker slow to acknowledge is not
// part of this test.)
TEST_P(KafkaPublishing, BrokerDownAndBackLosesAndDuplicatesNothing) {
  MockCluster cluster("sflow");
  ASSERT_NE(cluster.bootstrap(), "");
  const std::vector<std::string> pieces = agentsCapturePieces(400, 10);
  const std::string path = writeTempFile(agentsCapture(400), "agents.pcap");
  RunResult plain = runSflowdump(args({"-r", path}));
  ASSERT_EQ(plain.exitCode, 0);

  FifoCaptureRun run(args({"-r", "FIFO", "-k", cluster.bootstrap(), "-X", "reconnect.backoff.max.ms=200", "-S"}));
  // 40 pieces, 25 ms apart; broker 1 is down from the 10th to the 30th.
  // The stream pauses for a second before the broker goes down, so that no
  // batch is in flight when its connection is cut.
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == 10) {
      std::this_thread::sleep_for(seconds(1));
      EXPECT_TRUE(cluster.command("down 1"));
    }
    if (i == 30) {
      EXPECT_TRUE(cluster.command("up 1"));
    }
    EXPECT_TRUE(run.write(pieces[i]));
    std::this_thread::sleep_for(milliseconds(25));
  }
  run.closeInput();

  RunResult r = run.wait();
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<Message> messages = consume(cluster.bootstrap(), "sflow");
  const std::vector<std::string> lines = splitLines(plain.out);
  expectSameLines(messages, lines);
  expectKeyedInOrder(messages, lines);
}

// A capture read from a pipe that is still open, stopped by a signal:
// what was read is still delivered (the messages wait in the client's
// queue for a second when the signal comes), and the run ends with
// 128 + the signal, as any interrupted capture run.
TEST_P(KafkaPublishing, StopSignalDuringACaptureDeliversWhatWasRead) {
  for (int stopSignal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stopSignal);
    MockCluster cluster("sflow");
    ASSERT_NE(cluster.bootstrap(), "");
    const std::string capture = agentsCapture(5);
    const std::string path = writeTempFile(capture, "agents.pcap");
    RunResult plain = runSflowdump(args({"-r", path}));
    ASSERT_EQ(plain.exitCode, 0);

    FifoCaptureRun run(args({"-r", "FIFO", "-k", cluster.bootstrap(), "-X", "linger.ms=1000"}));
    ASSERT_TRUE(run.write(capture));
    std::this_thread::sleep_for(milliseconds(300));
    run.signal(stopSignal);
    RunResult r = run.wait(seconds(15));
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.exitCode, 128 + stopSignal) << r.err;
    std::vector<Message> messages = consume(cluster.bootstrap(), "sflow");
    expectSameLines(messages, splitLines(plain.out));
  }
}

// Received live and stopped by SIGTERM: published, exit 0.
TEST_P(KafkaPublishing, LiveInputIsPublished) {
  MockCluster cluster("sflow");
  const int port = freeUdpPort();
  BackgroundRun run(args({"-p", std::to_string(port), "-k", cluster.bootstrap()}));
  std::this_thread::sleep_for(milliseconds(200));
  for (size_t agent = 0; agent < kAgents.size(); ++agent) sendUdp(port, agentDatagram(agent, 1).data());
  std::set<std::string> keys;
  EXPECT_TRUE(eventually(
      [&] {
        keys.clear();
        for (const Message& m : consume(cluster.bootstrap(), "sflow")) keys.insert(m.key);
        return keys.size() == kAgents.size();
      },
      seconds(10)));
  EXPECT_EQ(keys, std::set<std::string>(kAgents.begin(), kAgents.end()));
  RunResult r = run.stop(SIGTERM);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// Every broker of the cluster down or up.
bool setAllBrokers(MockCluster& cluster, const char* verb, int brokers) {
  bool ok = true;
  for (int b = 1; b <= brokers; ++b) ok = cluster.command(std::string(verb) + " " + std::to_string(b)) && ok;
  return ok;
}

// Read from a capture, the lines wait in a small local queue while every
// broker is down for 1.5 s, and all of them are delivered once they are
// back: each line once, each agent's in order, nothing dropped, exit 0.
TEST(KafkaCaptureWaits, EveryBrokerDownAndBackLosesNothing) {
  if (!hasKcat()) GTEST_SKIP() << "kcat is not installed";
  constexpr int kBrokers = 3;
  MockCluster cluster("sflow", kBrokers);
  ASSERT_NE(cluster.bootstrap(), "");
  const std::vector<std::string> pieces = agentsCapturePieces(600, 100);
  const std::string path = writeTempFile(agentsCapture(600), "agents.pcap");
  RunResult plain = runSflowdump({"-j", "-r", path});
  ASSERT_EQ(plain.exitCode, 0);
  const std::vector<std::string> lines = splitLines(plain.out);
  ASSERT_EQ(lines.size(), 3600u);

  FifoCaptureRun run({"-j", "-r", "FIFO", "-k", cluster.bootstrap(), "-X", "queue.buffering.max.messages=200", "-X",
                      "reconnect.backoff.max.ms=200", "-S"});
  // The first piece is delivered, and a second passes so that no batch is
  // in flight when the connections are cut; the other 3000 lines come
  // while the brokers are down, 15 times what the queue holds. The writer
  // blocks once the reader waits.
  ASSERT_TRUE(run.write(pieces[0]));
  std::this_thread::sleep_for(seconds(1));
  ASSERT_TRUE(setAllBrokers(cluster, "down", kBrokers));
  std::thread writer([&] {
    for (size_t i = 1; i < pieces.size(); ++i) EXPECT_TRUE(run.write(pieces[i]));
  });
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_TRUE(setAllBrokers(cluster, "up", kBrokers));
  writer.join();
  run.closeInput();

  RunResult r = run.wait(seconds(30));
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("stats kafka topic=sflow produced=3600 delivered=3600 dropped=0 failed=0 last_error=none\n"),
            std::string::npos)
      << r.err;
  std::vector<Message> messages = consume(cluster.bootstrap(), "sflow");
  EXPECT_EQ(messages.size(), 3600u);
  expectSameLines(messages, lines);
  EXPECT_EQ(expectKeyedInOrder(messages, lines), std::set<std::string>(kAgents.begin(), kAgents.end()));
}

// A stop signal ends the wait for room: the line that waited is dropped
// and counted, the reading stops, and the 200 lines queued are delivered
// once the brokers are back; the run ends as an interrupted capture does,
// the loss said on standard error.
TEST(KafkaCaptureWaits, StopSignalEndsTheWait) {
  if (!hasKcat()) GTEST_SKIP() << "kcat is not installed";
  constexpr int kBrokers = 3;
  for (int stopSignal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stopSignal);
    MockCluster cluster("sflow", kBrokers);
    ASSERT_NE(cluster.bootstrap(), "");
    const std::string path = writeTempFile(agentsCapture(600), "agents.pcap");
    RunResult plain = runSflowdump({"-l", "-r", path});
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_TRUE(setAllBrokers(cluster, "down", kBrokers));

    BackgroundRun run({"-l", "-r", path, "-k", cluster.bootstrap(), "-X", "queue.buffering.max.messages=200", "-X",
                       "reconnect.backoff.max.ms=200", "-S"});
    std::this_thread::sleep_for(seconds(1));
    EXPECT_TRUE(run.running()) << "the run waits for room";
    run.signal(stopSignal);
    EXPECT_TRUE(setAllBrokers(cluster, "up", kBrokers));
    RunResult r = run.wait(seconds(10));
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.exitCode, 128 + stopSignal) << r.err;
    EXPECT_NE(r.err.find("kafka: 1 of 201 messages not delivered: 1 dropped with the local queue full, 0 failed "
                         "(last error none)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("stats kafka topic=sflow produced=200 delivered=200 dropped=1 failed=0 last_error=none\n"),
              std::string::npos)
        << r.err;
    const std::vector<std::string> lines = splitLines(plain.out);
    std::vector<Message> messages = consume(cluster.bootstrap(), "sflow");
    EXPECT_EQ(messages.size(), 200u);
    // The first 200 lines of the capture, each once.
    expectSameLines(messages, std::vector<std::string>(lines.begin(), lines.begin() + 200));
  }
}

// A line larger than the whole queue (queue.buffering.max.kbytes=1: 1024
// bytes) could never be queued: it is dropped rather than waited on, and
// the lines that fit are delivered.
TEST(KafkaCaptureWaits, LineLargerThanTheQueueIsDropped) {
  if (!hasKcat()) GTEST_SKIP() << "kcat is not installed";
  MockCluster cluster("sflow");
  ASSERT_NE(cluster.bootstrap(), "");
  const std::string path = std::string(SFLOWDUMP_EXAMPLES) + "/ovs_rate1_hdr128.pcap";
  RunResult plain = runSflowdump({"-j", "-r", path});
  ASSERT_EQ(plain.exitCode, 0);
  // A line within a key's length (9 bytes) of the limit may go either
  // way, as the client's own accounting decides; every other line is
  // known to fit or not.
  std::set<std::string> fitting, unsure;
  size_t larger = 0, total = 0;
  for (const std::string& line : splitLines(plain.out)) {
    ++total;
    if (line.size() + 10 < 1024) fitting.insert(line);
    else if (line.size() > 1024 + 10) ++larger;
    else unsure.insert(line);
  }
  ASSERT_GT(larger, 0u);
  ASSERT_GT(fitting.size(), 0u);

  RunResult r = runSflowdump({"-j", "-r", path, "-k", cluster.bootstrap(), "-X", "queue.buffering.max.kbytes=1", "-S"},
                             "", seconds(20));
  EXPECT_EQ(r.exitCode, exitCode(-41)) << r.err;
  std::vector<Message> messages = consume(cluster.bootstrap(), "sflow");
  std::set<std::string> delivered;
  for (const Message& m : messages) {
    EXPECT_TRUE(fitting.count(m.value) || unsure.count(m.value)) << "a line larger than the queue: " << m.value;
    EXPECT_TRUE(delivered.insert(m.value).second) << "delivered twice: " << m.value;
  }
  for (const std::string& line : fitting) EXPECT_TRUE(delivered.count(line)) << "not delivered: " << line;
  const std::string n = std::to_string(messages.size());
  EXPECT_NE(r.err.find("stats kafka topic=sflow produced=" + n + " delivered=" + n + " dropped=" +
                       std::to_string(total - messages.size()) + " failed=0 last_error=none\n"),
            std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(OutputOption, KafkaPublishing,
                         testing::Values(std::vector<std::string>{"-l"}, std::vector<std::string>{"-j"}),
                         [](const auto& info) { return std::string(info.param[0] == "-l" ? "lines" : "json"); });

// A TCP port on loopback where nothing listens.
int closedTcpPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  close(s);
  return ntohs(a.sin_port);
}

// A cluster that never comes up: nothing is delivered within the 10 s
// flush at the end, which says so, and the exit code tells of the loss.
TEST(KafkaUnreachable, FlushGivesUpAfterTenSeconds) {
  const std::string path = writeTempFile(agentsCapture(2), "agents.pcap");
  const auto start = Clock::now();
  RunResult r = runSflowdump({"-r", path, "-l", "-k", "127.0.0.1:" + std::to_string(closedTcpPort()), "-S"}, "",
                             seconds(16));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.exitCode, exitCode(-41)) << r.err;
  EXPECT_GE(elapsed, milliseconds(9900));
  EXPECT_LT(elapsed, seconds(15));
  EXPECT_NE(r.err.find("kafka: 12 of 12 messages not delivered: 0 dropped with the local queue full, 12 failed "
                       "(last error _PURGE_QUEUE)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("stats kafka topic=sflow produced=12 delivered=0 dropped=0 failed=12 last_error=_PURGE_QUEUE\n"),
            std::string::npos)
      << r.err;
}

// Sum of N over the standard error lines "kafka: N <what>".
uint64_t reportedCount(const std::string& err, const std::string& what) {
  uint64_t sum = 0;
  for (const std::string& line : splitLines(err)) {
    unsigned long long n = 0;
    char rest[256] = {};
    if (std::sscanf(line.c_str(), "kafka: %llu %255[^\n]", &n, rest) == 2 && rest == what) sum += n;
  }
  return sum;
}

// Received live, messages that time out, and those a full queue refuses,
// are reported with their count and reason while the run goes on, and
// counted: the receive path never waits on Kafka.
TEST(KafkaUnreachable, LiveTimeoutsAndQueueDropsAreReportedAndCounted) {
  const int port = freeUdpPort();
  BackgroundRun run({"-p", std::to_string(port), "-l", "-k", "127.0.0.1:" + std::to_string(closedTcpPort()), "-X",
                     "queue.buffering.max.messages=4", "-X", "message.timeout.ms=1000", "-S"});
  std::this_thread::sleep_for(milliseconds(300));
  for (uint32_t round = 1; round <= 2; ++round)
    for (size_t agent = 0; agent < kAgents.size(); ++agent) sendUdp(port, agentDatagram(agent, round).data());
  // The 4 queued time out after a second; their report follows within one.
  std::this_thread::sleep_for(milliseconds(2500));
  RunResult r = run.stop(SIGTERM);
  EXPECT_EQ(r.exitCode, exitCode(-41)) << r.err;
  EXPECT_EQ(reportedCount(r.err, "messages dropped in the last second: the local queue is full"), 8u) << r.err;
  EXPECT_EQ(reportedCount(r.err, "messages not delivered in the last second: Local: Message timed out"), 4u) << r.err;
  EXPECT_NE(r.err.find("kafka: 12 of 12 messages not delivered: 8 dropped with the local queue full, 4 failed "
                       "(last error _MSG_TIMED_OUT)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("stats kafka topic=sflow produced=4 delivered=0 dropped=8 failed=4 last_error=_MSG_TIMED_OUT\n"),
            std::string::npos)
      << r.err;
}

// Read from a capture file, a full queue is waited on instead: each
// message is queued once the ones before it have timed out (4 at a time),
// so all 12 fail by timeout and none is dropped.
TEST(KafkaUnreachable, CaptureWaitsForRoomInsteadOfDropping) {
  const std::string path = writeTempFile(agentsCapture(2), "agents.pcap");
  RunResult r = runSflowdump({"-r", path, "-l", "-k", "127.0.0.1:" + std::to_string(closedTcpPort()), "-X",
                              "queue.buffering.max.messages=4", "-X", "message.timeout.ms=1000", "-S"},
                             "", seconds(15));
  EXPECT_EQ(r.exitCode, exitCode(-41)) << r.err;
  EXPECT_EQ(reportedCount(r.err, "messages dropped in the last second: the local queue is full"), 0u) << r.err;
  EXPECT_EQ(reportedCount(r.err, "messages not delivered in the last second: Local: Message timed out"), 12u) << r.err;
  EXPECT_NE(r.err.find("kafka: 12 of 12 messages not delivered: 0 dropped with the local queue full, 12 failed "
                       "(last error _MSG_TIMED_OUT)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("stats kafka topic=sflow produced=12 delivered=0 dropped=0 failed=12 last_error=_MSG_TIMED_OUT\n"),
            std::string::npos)
      << r.err;
}

struct SetupError {
  std::vector<std::string> args;
  std::string err;  // the start of the message; the client's reason may follow
};

// Settings the client or Kafka would refuse end the run before it starts:
// before the capture file is opened (it does not exist) or a socket bound.
TEST(KafkaSetup, RefusedSettingsEndTheRunAtStartUp) {
  const std::string missing = writeTempFile("", "gone.pcap");
  unlink(missing.c_str());
  const SetupError cases[] = {
      {{"-X", "no.such.property=1"}, "kafka: -X no.such.property=1: No such configuration property: \"no.such.property\"\n"},
      {{"-X", "linger.ms=soon"}, "kafka: -X linger.ms=soon: Invalid value"},
      {{"-X", "linger.ms"}, "kafka: -X linger.ms: expected property=value\n"},
      {{"-X", "=1"}, "kafka: -X =1: expected property=value\n"},
      {{"-X", "acks=1"}, "kafka: cannot create the producer: "},  // idempotence needs acks=all
      {{"-K", "two words"}, "kafka: topic \"two words\": a topic name is 1 to 249 of the characters a-z A-Z 0-9 . _ -\n"},
      {{"-K", ".."}, "kafka: topic \"..\": a topic name"},
      {{"-K", ""}, "kafka: topic \"\": a topic name"},
      {{"-K", std::string(250, 't')}, "kafka: topic \"ttt"},
  };
  const int port = freeUdpPort();
  for (const SetupError& c : cases) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-r", missing}, {"-p", std::to_string(port)}}) {
      args.insert(args.end(), {"-l", "-k", "127.0.0.1:9"});
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = runSflowdump(args, "", seconds(10));
      EXPECT_EQ(r.exitCode, exitCode(-40)) << args[0] << " " << c.args[1];
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << args[0] << " " << c.args[1];
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  const std::string path = writeTempFile(agentsCapture(1), "agents.pcap");
  // Accepted properties start the run; the defaults can be overridden.
  MockCluster cluster("sflow");
  RunResult r = runSflowdump({"-r", path, "-l", "-k", cluster.bootstrap(), "-X", "enable.idempotence=false", "-X",
                              "acks=1", "-X", "compression.type=none", "-X", "linger.ms=0"},
                             "", seconds(20));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
