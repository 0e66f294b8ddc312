// The command line: options, VLAN filter lists, forwarding targets, the
// usage text and the exit codes of malformed options.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "app/command_line.h"
#include "kit/harness.h"

namespace {

const std::string kUsage =
    "sflowdump is free software by the sflowdump developers\n"
    "\n"
    "Usage: " SFLOWDUMP_BINARY " [-p port]\n"
    "\n"
    SFLOWDUMP_BINARY " version: 3.2\n"
    "\n"
    "forwarding:\n"
    "   -f host/port       -  (forward sflow to another collector\n"
    "                      -   ...repeat for multiple collectors)\n"
    "\n"
    "csv output:\n"
    "   -l                 -  (output in line-by-line format)\n"
    "   -H                 -  (output HTTP common log file format)\n"
    "\n"
    "tcpdump output:\n"
    "   -t                 -  (output in binary tcpdump(1) format)\n"
    "   -r file            -  (read binary tcpdump(1) format)\n"
    "   -x                 -  (remove all IPV4 content)\n"
    "   -z pad             -  (extend tcpdump pkthdr with this many zeros\n"
    "                          e.g. try -z 8 for tcpdump on Red Hat Linux 6.2)\n"
    "\n"
    "NetFlow output:\n"
    "   -c hostname_or_IP  -  (netflow collector host)\n"
    "   -d port            -  (netflow collector UDP port)\n"
    "   -e                 -  (netflow collector peer_as (default = origin_as))\n"
    "   -s                 -  (disable scaling of netflow output by sampling rate)\n"
    "\n"
    "Filters:\n"
    "   +v <vlans>         -  include vlans (e.g. +v 0-20,4091)\n"
    "   -v <vlans>         -  exclude vlans\n"
    "   -4                 -  listen on IPv4 socket only\n"
    "   -6                 -  listen on IPv6 socket only\n"
    "   +4                 -  listen on both IPv4 and IPv6 sockets\n"
    "\n"
    "Receiving:\n"
    "   -B bytes           -  socket receive buffer, k or m suffix (default 32m)\n"
    "   -R bytes           -  receive queue of each worker (default 64m)\n"
    "   -w workers         -  receive workers, 1 to 64 (default 1)\n"
    "   -S                 -  statistics on standard error at exit and on SIGUSR1\n"
    "\n"
    "JSON lines and Kafka:\n"
    "   -j                 -  one JSON object per sample and line\n"
    "   -k brokers         -  publish each line (JSON, or -l) to Kafka, keyed by agent\n"
    "   -K topic           -  Kafka topic (default sflow)\n"
    "   -X property=value  -  Kafka client property (repeatable)\n"
    "\n"
    "Export:\n"
    "   -N 5|9|10          -  NetFlow version sent to -c/-d: 5, 9, or 10 = IPFIX (default 5)\n"
    "\n"
    "Replication:\n"
    "   -A list|@file      -  accept only these senders (addresses, prefixes)\n"
    "                      -   ...@file is read again on SIGHUP\n"
    "   -P                 -  forward keeping each agent's source address and port\n"
    "   -f host/port -l    -  forward and decode (any output option after -f)\n"
    "   -r file -f h/p     -  replay the capture to the targets at its own pace\n"
    "   -F factor          -  replay -r to -f factor times as fast (0: at once)\n"
    "   -q                 -  decode, write only errors and -S statistics\n"
    "\n"
    "Flow records (goflow2 FlowMessage), one per flow or discard sample:\n"
    "   -b                 -  length-delimited protobuf (flow.proto), to -k as well\n"
    "   -J                 -  one JSON object per record and line, to -k as well\n"
    "\n"
    "Metrics:\n"
    "   -M [host:]port     -  serve Prometheus metrics at /metrics (host: every address)\n"
    "   -T seconds         -  drop a counter series unseen this long (default 300)\n"
    "\n"
    "Help:\n"
    "   --help             -  this text on standard output\n"
    "   --version          -  the version on standard output\n"
    "\n"
    "=============== Advanced Tools ==============================================\n"
    "| Pipe -l lines into your own scripts, or -t into tcpdump -r - for packets  |\n"
    "| Forward with -f to several collectors (an output option after -f decodes) |\n"
    "=============================================================================\n";

// A malformed command line: one line that names the option and what is
// wrong with its value, then the usage text.
std::string usageError(const std::string& line) { return "sflowdump: " + line + "\n" + kUsage; }

// --version: the version, then what the build has.
// The features in the order --version names them: Kafka, then the
// metrics endpoint.
std::string featureLines() {
  std::string with, without;
  (SFLOWDUMP_TESTS_WITH_KAFKA ? with : without) += " kafka";
  (SFLOWDUMP_TESTS_WITH_METRICS ? with : without) += " metrics";
  return (with.empty() ? "" : "built with:" + with + "\n") + (without.empty() ? "" : "built without:" + without + "\n");
}
const std::string kVersion = "sflowdump 3.2\n" + featureLines();

// Every option that takes a value, without it (or with an empty one where
// an empty value means nothing), and what is not an option at all.
TEST(CommandLine, UsageErrorNamesTheOptionThenWritesTheWholeUsageText) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-A"}, "-A: needs a list of senders (addresses, prefixes) or @file"},
      {{"-B"}, "-B: needs a size of 1 to 2147483647 bytes (k or m suffix)"},
      {{"-F"}, "-F: needs a factor of 0 or more (such as 2 or 0.5)"},
      {{"-K"}, "-K: needs a topic"},
      {{"-N"}, "-N: needs a NetFlow version (5, 9 or 10)"},
      {{"-R"}, "-R: needs a size of 1 to 17179869184 bytes (k or m suffix)"},
      {{"-X"}, "-X: needs a property=value"},
      {{"-c"}, "-c: needs a host name or address"},
      {{"-d"}, "-d: needs a port"},
      {{"-f"}, "-f: needs a target host/port"},
      {{"-k"}, "-k: needs a list of brokers (host:port,...)"},
      {{"-k", ""}, "-k: needs a list of brokers (host:port,...)"},
      {{"-p"}, "-p: needs a port"},
      {{"-p", ""}, "-p: needs a port"},
      {{"-l", "-r"}, "-r: needs a file name"},
      {{"-v"}, "-v: needs a list of VLANs"},
      {{"+v"}, "+v: needs a list of VLANs"},
      {{"-w"}, "-w: needs a number of workers from 1 to 64"},
      {{"-z"}, "-z: needs a number of bytes from 0 to 100"},
      {{"-y"}, "-y: unknown option"},
      {{"-l", "-Yes"}, "-Yes: unknown option"},
      {{"-"}, "-: unknown option"},
      {{"+"}, "+: unknown option"},
      {{"x"}, "x: not an option"},
      {{"-l", "6343"}, "6343: not an option"},
  };
  for (const auto& c : cases) {
    RunResult r = runSflowdump(c.args);
    EXPECT_EQ(r.err, usageError(c.line)) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 1) << c.args.back();
  }
  // The framed advanced-tools lines have the width of the rules around them.
  size_t rule = kUsage.rfind("====");
  size_t lineStart = kUsage.rfind('\n', rule) + 1;
  size_t framed = kUsage.rfind("| Forward");
  EXPECT_EQ(kUsage.find('\n', framed) - framed, kUsage.find('\n', lineStart) - lineStart);
  EXPECT_EQ(kUsage.find('\n', framed) - framed, 77u);
}

// --help and --version answer on standard output and end the run with 0,
// wherever they stand among the options; anything else that starts with
// "--" is a malformed option, and an option's value is never one.
TEST(CommandLine, HelpAndVersion) {
  const struct {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  } cases[] = {
      {{"--version"}, kVersion, "", 0},
      {{"--help"}, kUsage, "", 0},
      {{"-l", "-p", "7000", "--version"}, kVersion, "", 0},
      {{"-S", "--help", "-q"}, kUsage, "", 0},
      {{"--version", "--help"}, kVersion, "", 0},
      {{"-p", "0", "--help"}, "", usageError("-p: not a port: 0"), 1},
      {{"--helpx"}, "", usageError("--helpx: unknown option"), 1},
      {{"--Version"}, "", usageError("--Version: unknown option"), 1},
      {{"--version=1"}, "", usageError("--version=1: unknown option"), 1},
      {{"--"}, "", usageError("--: unknown option"), 1},
      {{"-help"}, "", usageError("-help: unknown option"), 1},
      {{"+-help"}, "", usageError("+-help: unknown option"), 1},
      {{"-r", "--help"}, "", "cannot open --help : No such file or directory\n", exitCode(-1)},
  };
  for (const auto& c : cases) {
    RunResult r = runSflowdump(c.args);
    std::string shown = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.exitCode, c.code) << shown;
  }
  // An answer that cannot be written is an output error, not a success.
  for (const char* option : {"--help", "--version"}) {
    std::string err = writeTempFile("", "stderr");
    pid_t pid = spawnWithFiles({SFLOWDUMP_BINARY, option}, "", "/dev/full", err);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) usleep(10000);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << option;
    ASSERT_TRUE(WIFEXITED(status)) << option;
    EXPECT_EQ(WEXITSTATUS(status), exitCode(-3)) << option;
    EXPECT_EQ(readFile(err), "write to standard output failed: No space left on device\n") << option;
  }
}

const std::string kKafkaFormat = "-k publishes JSON lines or, with -l, CSV lines: not -q, -t, -H, -c/-d or -f\n";

struct FailingOption {
  std::vector<std::string> args;
  std::string err;
  int code;
};

TEST(CommandLine, MalformedOptionsEndWithTheirCodes) {
  const std::string longTarget(101, 'h');
  // 100 characters: a name of 95, "/6343".
  const std::string longestTarget = std::string(95, 'h') + "/6343";
  const FailingOption cases[] = {
      {{"+v", "10,"}, std::string("error parsing vlan filter ranges (next char = <\0>)\n", 51), -19},
      {{"+v", ""}, std::string("error parsing vlan filter ranges (next char = <\0>)\n", 51), -19},
      {{"+v", "5-x"}, "error parsing vlan filter ranges (next char = <x>)\n", -19},
      {{"-v", "1,a"}, "error parsing vlan filter ranges (next char = <a>)\n", -19},
      {{"-v", "4097"}, "error parsing vlan filter (vlan = <4097> out of range)\n", -20},
      {{"+v", "1-5000"}, "error parsing vlan filter (vlan = <5000> out of range)\n", -20},
      {{"-f", "collector:6343"}, "host/port - no '/' found\n", -35},
      {{"-f", ""}, "host/port - no '/' found\n", -35},
      // A refused target is named, with the value that is wrong.
      {{"-f", "127.0.0.1/0"}, "-f 127.0.0.1/0: invalid port: 0\n", -35},
      {{"-f", "127.0.0.1/65536"}, "-f 127.0.0.1/65536: invalid port: 65536\n", -35},
      {{"-f", "10.0.0.1/abc"}, "-f 10.0.0.1/abc: invalid port: abc\n", -35},
      {{"-f", "127.0.0.1/"}, "-f 127.0.0.1/: no port after the '/'\n", -35},
      {{"-f", "127.0.0.1/6343x"}, "-f 127.0.0.1/6343x: invalid port: 6343x\n", -35},
      {{"-f", "127.0.0.1/-1"}, "-f 127.0.0.1/-1: invalid port: -1\n", -35},
      {{"-f", "[::1]/+6343"}, "-f [::1]/+6343: invalid port: +6343\n", -35},
      {{"-f", "nohost.invalid/6343"}, "hostname nohost.invalid lookup failed\n", -35},
      {{"-f", longTarget}, "-f: target too long (101 characters, at most 100): " + longTarget + "\n", -35},
      {{"-f", "127.0.0.1/6343", "-f", longestTarget + "h"},
       "-f: target too long (101 characters, at most 100): " + longestTarget + "h\n", -35},
      {{"-c", "nohost.invalid", "-d", "2055"}, "netflow collector hostname lookup failed\n", -8},
      // Ports are 1 to 65535 in decimal digits, nothing else.
      {{"-p", "70000"}, usageError("-p: not a port: 70000"), 1},
      {{"-p", "65536"}, usageError("-p: not a port: 65536"), 1},
      {{"-p", "0"}, usageError("-p: not a port: 0"), 1},
      {{"-p", "abc"}, usageError("-p: not a port: abc"), 1},
      {{"-p", " +7000x"}, usageError("-p: not a port:  +7000x"), 1},
      {{"-p", "6343 "}, usageError("-p: not a port: 6343 "), 1},
      {{"-p", "-1"}, usageError("-p: not a port: -1"), 1},
      {{"-p", "0x18c7"}, usageError("-p: not a port: 0x18c7"), 1},
      {{"-p", ""}, usageError("-p: needs a port"), 1},
      {{"-p", "99999999999999999999"}, usageError("-p: not a port: 99999999999999999999"), 1},
      {{"-d", "70000", "-c", "127.0.0.1"}, usageError("-d: not a port: 70000"), 1},
      {{"-d", "0", "-c", "127.0.0.1"}, usageError("-d: not a port: 0"), 1},
      {{"-d", "2055x", "-c", "127.0.0.1"}, usageError("-d: not a port: 2055x"), 1},
      {{"-d", "+2055", "-c", "127.0.0.1"}, usageError("-d: not a port: +2055"), 1},
      // NetFlow needs a collector address and port, both.
      {{"-c", "127.0.0.1"}, "netflow output needs both -c host (not 0.0.0.0) and -d port\n", 1},
      {{"-d", "2055"}, "netflow output needs both -c host (not 0.0.0.0) and -d port\n", 1},
      {{"-c", "0.0.0.0", "-d", "2055"}, "netflow output needs both -c host (not 0.0.0.0) and -d port\n", 1},
      {{"-d", "2055", "-c", "0.0.0.0"}, "netflow output needs both -c host (not 0.0.0.0) and -d port\n", 1},
      {{"-c", "127.0.0.1", "-d", "2055", "-c", "0.0.0.0"},
       "netflow output needs both -c host (not 0.0.0.0) and -d port\n", 1},
      {{"-c", "127.0.0.1", "-l"}, "netflow output needs both -c host (not 0.0.0.0) and -d port\n", 1},
      {{"-c", "::", "-d", "2055"}, "netflow output needs both -c host (not 0.0.0.0) and -d port\n", 1},
      // NetFlow versions 5, 9 and 10, written in decimal.
      {{"-N", "7"}, "-N takes NetFlow version 5, 9 or 10 (IPFIX)\n", 1},
      {{"-N", "09"}, "-N takes NetFlow version 5, 9 or 10 (IPFIX)\n", 1},
      {{"-N", "10x"}, "-N takes NetFlow version 5, 9 or 10 (IPFIX)\n", 1},
      {{"-N", ""}, "-N takes NetFlow version 5, 9 or 10 (IPFIX)\n", 1},
      {{"-N"}, usageError("-N: needs a NetFlow version (5, 9 or 10)"), 1},
      // Sizes are decimal with an optional k or m, at least 1; 1 to 64 workers.
      {{"-B", "0"}, usageError("-B: not a size of 1 to 2147483647 bytes (k or m suffix): 0"), 1},
      {{"-B", "12q"}, usageError("-B: not a size of 1 to 2147483647 bytes (k or m suffix): 12q"), 1},
      {{"-B", "3g"}, usageError("-B: not a size of 1 to 2147483647 bytes (k or m suffix): 3g"), 1},
      {{"-B", "4096m"}, usageError("-B: not a size of 1 to 2147483647 bytes (k or m suffix): 4096m"), 1},
      // The socket option takes an int.
      {{"-B", "2048m"}, usageError("-B: not a size of 1 to 2147483647 bytes (k or m suffix): 2048m"), 1},
      {{"-R", "abc"}, usageError("-R: not a size of 1 to 17179869184 bytes (k or m suffix): abc"), 1},
      {{"-R", "-1"}, usageError("-R: not a size of 1 to 17179869184 bytes (k or m suffix): -1"), 1},
      {{"-w", "0"}, usageError("-w: not a number of workers from 1 to 64: 0"), 1},
      {{"-w", "65"}, usageError("-w: not a number of workers from 1 to 64: 65"), 1},
      {{"-w", "4k"}, usageError("-w: not a number of workers from 1 to 64: 4k"), 1},
      // A replay factor is a decimal of 0 or more, and paces only a replay.
      {{"-r", "x.pcap", "-f", "127.0.0.1/9", "-F", "-1"},
       usageError("-F: not a factor of 0 or more (such as 2 or 0.5): -1"), 1},
      {{"-r", "x.pcap", "-f", "127.0.0.1/9", "-F", "fast"},
       usageError("-F: not a factor of 0 or more (such as 2 or 0.5): fast"), 1},
      {{"-r", "x.pcap", "-f", "127.0.0.1/9", "-F", ".5"},
       usageError("-F: not a factor of 0 or more (such as 2 or 0.5): .5"), 1},
      {{"-r", "x.pcap", "-f", "127.0.0.1/9", "-F", "2."},
       usageError("-F: not a factor of 0 or more (such as 2 or 0.5): 2."), 1},
      {{"-r", "x.pcap", "-f", "127.0.0.1/9", "-F", "1e3"},
       usageError("-F: not a factor of 0 or more (such as 2 or 0.5): 1e3"), 1},
      {{"-r", "x.pcap", "-f", "127.0.0.1/9", "-F", ""},
       usageError("-F: needs a factor of 0 or more (such as 2 or 0.5)"), 1},
      {{"-r", "x.pcap", "-F", "2"}, "-F paces the replay of a capture: it needs -r and -f\n", 1},
      {{"-f", "127.0.0.1/9", "-F", "2"}, "-F paces the replay of a capture: it needs -r and -f\n", 1},
      // A malformed accept list is named before anything is opened.
      {{"-A", "192.0.2.1,192.0.2.0/33"}, "-A: malformed entry \"192.0.2.0/33\"\n", 1},
      {{"-r", "x.pcap", "-A", "2001:db8::/200"}, "-A: malformed entry \"2001:db8::/200\"\n", 1},
      {{"-A", "@/nonexistent/accept.txt"}, "-A /nonexistent/accept.txt: No such file or directory\n", 1},
      // Kafka carries the JSON or the CSV lines, no other output.
      {{"-k", "127.0.0.1:9092", "-t"}, kKafkaFormat, 1},
      {{"-H", "-k", "127.0.0.1:9092"}, kKafkaFormat, 1},
      {{"-k", "127.0.0.1:9092", "-c", "127.0.0.1", "-d", "2055"}, kKafkaFormat, 1},
      {{"-k", "127.0.0.1:9092", "-f", "127.0.0.1/6344"}, kKafkaFormat, 1},
      {{"-q", "-k", "127.0.0.1:9092"}, kKafkaFormat, 1},
      // -K and -X set up -k; without it they would change nothing.
      {{"-K", "sflow2"}, usageError("-K: a Kafka topic needs -k brokers"), 1},
      {{"-r", "x.pcap", "-l", "-K", "sflow"}, usageError("-K: a Kafka topic needs -k brokers"), 1},
      {{"-X", "linger.ms=5"}, usageError("-X: a Kafka property needs -k brokers"), 1},
      {{"-r", "x.pcap", "-j", "-X", "acks=1", "-X", "linger.ms=0"},
       usageError("-X: a Kafka property needs -k brokers"), 1},
      // -P changes how datagrams are forwarded; without -f there are none.
      {{"-P"}, "-P keeps the agents' addresses on forwarded datagrams: it needs -f\n", 1},
      {{"-r", "x.pcap", "-P", "-l"}, "-P keeps the agents' addresses on forwarded datagrams: it needs -f\n", 1},
      // A target on this collector's own port and address would loop forever.
      {{"-p", "7777", "-f", "127.0.0.1/7777"},
       "forwarding target 127.0.0.1/7777 is this collector's own socket: every datagram would loop\n", -35},
      {{"-p", "7777", "-f", "0.0.0.0/7777"},
       "forwarding target 0.0.0.0/7777 is this collector's own socket: every datagram would loop\n", -35},
      {{"-p", "7777", "+4", "-f", "[::1]/7777"},
       "forwarding target [::1]/7777 is this collector's own socket: every datagram would loop\n", -35},
      {{"-z", "101"}, "-z pad must be between 0 and 100 bytes\n", 1},
      {{"-z", "-1"}, "-z pad must be between 0 and 100 bytes\n", 1},
      {{"-r", "/nonexistent/capture.pcap"}, "cannot open /nonexistent/capture.pcap : No such file or directory\n", -1},
  };
  for (const FailingOption& c : cases) {
    RunResult r = runSflowdump(c.args);
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.exitCode, exitCode(c.code)) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "");
  }
}

// In-process: the settings that a command line leaves.
class ParsedCommandLine : public ::testing::Test {
 protected:
  Settings config;
  void reset() { config = Settings{}; }
  void parse(std::vector<std::string> args) {
    args.insert(args.begin(), "sflowdump");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(), config), 0);
  }
  std::vector<int> passingVlans() const {
    std::vector<int> v;
    for (int i = 0; i < kVlanFilterEntries; ++i)
      if (config.vlanFilter.selected[i]) v.push_back(i);
    return v;
  }
  // VLANs 0..4095 except the given ones.
  static std::vector<int> allBut(std::vector<int> excluded) {
    std::vector<int> v;
    for (int i = 0; i < 4096; ++i)
      if (std::find(excluded.begin(), excluded.end(), i) == excluded.end()) v.push_back(i);
    return v;
  }
  static std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
  }
};

TEST_F(ParsedCommandLine, Defaults) {
  parse({});
  EXPECT_EQ(config.listenPort, 6343);
  EXPECT_TRUE(config.listenIPv4);
  EXPECT_FALSE(config.listenIPv6);
  EXPECT_FALSE(config.listenExplicit);
  EXPECT_EQ(config.outputMode, kOutputText);
  EXPECT_FALSE(config.vlanFilter.active);
}

TEST_F(ParsedCommandLine, VlanFilterLists) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> passing;
  };
  std::vector<int> list = range(0, 20);
  list.push_back(4091);
  const Case cases[] = {
      {{"+v", "0-20,4091"}, list},
      {{"-v", "10-20"}, allBut(range(10, 20))},
      {{"+v", "20-10"}, {20}},
      {{"+v", "0x10"}, {16}},
      {{"+v", "010"}, {8}},
      {{"+v", "4096"}, {4096}},
      {{"+v", " 1, 2 ,,3"}, {1, 2, 3}},
      {{"-v", "5", "+v", "5"}, allBut({})},
      {{"+v", "5", "-v", "5"}, {}},
      {{"+v", "1-3", "+v", "7"}, {1, 2, 3, 7}},
  };
  for (const Case& c : cases) {
    reset();
    parse(c.args);
    EXPECT_TRUE(config.vlanFilter.active);
    EXPECT_EQ(passingVlans(), c.passing) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(ParsedCommandLine, SocketChoice) {
  struct Case {
    std::vector<std::string> args;
    bool ipv4, ipv6;
  };
  for (const Case& c : {Case{{"-4"}, true, false}, Case{{"+4"}, true, true}, Case{{"-6"}, false, true},
                        Case{{"+6"}, false, true}, Case{{"-4", "-6"}, false, true}, Case{{"-6", "-4"}, true, false}}) {
    reset();
    parse(c.args);
    EXPECT_EQ(config.listenIPv4, c.ipv4) << c.args.size();
    EXPECT_EQ(config.listenIPv6, c.ipv6);
    EXPECT_TRUE(config.listenExplicit);
  }
}

TEST_F(ParsedCommandLine, LastModeWinsAndValues) {
  struct Case {
    std::vector<std::string> args;
    uint32_t mode;
  };
  for (const Case& c : {Case{{"-t"}, kOutputPcap}, Case{{"+t"}, kOutputPcap}, Case{{"-tx"}, kOutputPcap},
                        Case{{"-l"}, kOutputLines}, Case{{"-H"}, kOutputHttpLog},
                        Case{{"-d", "2055", "-c", "127.0.0.1"}, kOutputNetFlow},
                        Case{{"-c", "127.0.0.1", "-d", "2055"}, kOutputNetFlow},
                        Case{{"-l", "-t"}, kOutputPcap}, Case{{"-t", "-l"}, kOutputLines},
                        Case{{"-f", "127.0.0.1/9", "-t"}, kOutputPcap},
                        Case{{"-t", "-f", "127.0.0.1/9"}, kOutputForward}, Case{{"-H", "-d", "1", "-c", "127.0.0.1"}, kOutputNetFlow},
                        Case{{"-c", "127.0.0.1", "-d", "2055", "-l"}, kOutputLines},
                        Case{{"-j"}, kOutputJson}, Case{{"-l", "-j"}, kOutputJson}, Case{{"-j", "-t"}, kOutputPcap},
                        Case{{"-j", "-H"}, kOutputHttpLog}, Case{{"-H", "-j"}, kOutputJson},
                        Case{{"-j", "-f", "127.0.0.1/9"}, kOutputForward},
                        Case{{"-d", "1", "-c", "127.0.0.1", "-j"}, kOutputJson},
                        // Kafka publishes the JSON lines unless -l is given.
                        Case{{"-k", "127.0.0.1:9092"}, kOutputJson}, Case{{"-l", "-k", "127.0.0.1:9092"}, kOutputLines},
                        Case{{"-k", "127.0.0.1:9092", "-j"}, kOutputJson},
                        // Flow records, on standard output or to Kafka.
                        Case{{"-b"}, kOutputFlowProtobuf}, Case{{"-J"}, kOutputFlowJson},
                        Case{{"-b", "-J"}, kOutputFlowJson}, Case{{"-J", "-l"}, kOutputLines},
                        Case{{"-b", "-k", "127.0.0.1:9092"}, kOutputFlowProtobuf},
                        Case{{"-k", "127.0.0.1:9092", "-J"}, kOutputFlowJson}}) {
    reset();
    parse(c.args);
    EXPECT_EQ(config.outputMode, c.mode) << c.args[0];
  }

  // -K and -X before or after -k.
  reset();
  parse({"-K", "sflow.x", "-X", "acks=1", "-k", "127.0.0.1:9092", "-X", "linger.ms=0"});
  EXPECT_EQ(config.kafka.brokers, "127.0.0.1:9092");
  EXPECT_EQ(config.kafka.topic, "sflow.x");
  EXPECT_EQ(config.kafka.properties, (std::vector<std::string>{"acks=1", "linger.ms=0"}));

  reset();
  parse({"-d", "65535", "-p", "1", "-c", "127.0.0.2", "-e", "-s", "-x", "-z", "8", "-r", "-"});
  EXPECT_EQ(config.netflowCollectorPort, 65535);
  EXPECT_EQ(config.listenPort, 1);
  EXPECT_EQ(config.netflowCollectorAddress, htonl(0x7F000002));
  EXPECT_TRUE(config.netflowUsePeerAs);
  EXPECT_TRUE(config.netflowNoScaling);
  EXPECT_TRUE(config.omitPayload);
  EXPECT_EQ(config.pcapRecordPad, 8);
  EXPECT_TRUE(config.readsCaptureFile);
  EXPECT_EQ(config.captureFileName, "-");

  reset();
  parse({"-p", "65535", "-d", "1", "-c", "127.0.0.1", "-f", "127.0.0.1/65535", "-f", "127.0.0.1/1"});
  EXPECT_EQ(config.listenPort, 65535);
  EXPECT_EQ(config.netflowCollectorPort, 1);
  ASSERT_EQ(config.forwardTargets.size(), 2u);
  EXPECT_EQ(config.forwardTargets[0].port, 65535);
  EXPECT_EQ(config.forwardTargets[1].port, 1);

  reset();
  parse({"-p", "06343"});
  EXPECT_EQ(config.listenPort, 6343);
}

TEST_F(ParsedCommandLine, ForwardTargetsInCommandLineOrder) {
  parse({"-f", "127.0.0.1/6343", "-f", "localhost/6344", "-f", "[::1]/6345", "-f", "2001:db8::1/6346"});
  ASSERT_EQ(config.forwardTargets.size(), 4u);
  const uint8_t loopback4[4] = {127, 0, 0, 1};
  const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t documentation6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const struct {
    const char* text;
    bool ipv6;
    const uint8_t* address;
    uint16_t port;
  } expected[] = {{"127.0.0.1/6343", false, loopback4, 6343},
                  {"localhost/6344", false, loopback4, 6344},
                  {"[::1]/6345", true, loopback6, 6345},
                  {"2001:db8::1/6346", true, documentation6, 6346}};
  for (size_t i = 0; i < 4; ++i) {
    const ForwardTargetAddress& t = config.forwardTargets[i];
    EXPECT_EQ(t.text, expected[i].text);
    EXPECT_EQ(t.ipv6, expected[i].ipv6) << i;
    EXPECT_EQ(std::memcmp(t.address, expected[i].address, expected[i].ipv6 ? 16 : 4), 0) << i;
    EXPECT_EQ(t.port, expected[i].port);
  }
  EXPECT_EQ(config.outputMode, kOutputForward);
}

// -c: IPv4 or IPv6 literals (brackets allowed) and names; -N: the version.
TEST_F(ParsedCommandLine, CollectorOfEitherFamilyAndNetflowVersion) {
  parse({"-c", "127.0.0.1", "-d", "2055"});
  EXPECT_EQ(config.netflowVersion, 5u);
  EXPECT_FALSE(config.netflowCollectorIsIPv6);
  const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t documentation6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
  const struct {
    const char* host;
    const uint8_t* address;
  } ipv6[] = {{"::1", loopback6}, {"[::1]", loopback6}, {"2001:db8::42", documentation6}};
  for (const auto& c : ipv6) {
    reset();
    parse({"-c", c.host, "-d", "4739", "-N", "10"});
    EXPECT_TRUE(config.netflowCollectorIsIPv6) << c.host;
    EXPECT_EQ(std::memcmp(config.netflowCollectorIPv6, c.address, 16), 0) << c.host;
    EXPECT_TRUE(config.netflowConfigured());
    EXPECT_EQ(config.netflowVersion, 10u);
    EXPECT_EQ(config.outputMode, kOutputNetFlow);
  }
  reset();
  parse({"-N", "9", "-c", "localhost", "-d", "2055"});
  EXPECT_FALSE(config.netflowCollectorIsIPv6);
  EXPECT_EQ(config.netflowCollectorAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(config.netflowVersion, 9u);
  reset();
  parse({"-N", "9", "-N", "5"});
  EXPECT_EQ(config.netflowVersion, 5u);
  EXPECT_EQ(config.outputMode, kOutputText);
}

// -q is an output option like the others; one after -f decodes what is
// forwarded, while -f last forwards alone.
TEST_F(ParsedCommandLine, QuietAndDecodingWhatIsForwarded) {
  struct Case {
    std::vector<std::string> args;
    uint32_t mode;
    bool decodesForwarded;
  };
  const std::string target = "127.0.0.1/9";
  for (const Case& c : {Case{{"-q"}, kOutputQuiet, false}, Case{{"-q", "-l"}, kOutputLines, false},
                        Case{{"-l", "-q"}, kOutputQuiet, false}, Case{{"-f", target}, kOutputForward, false},
                        Case{{"-f", target, "-l"}, kOutputLines, true}, Case{{"-l", "-f", target}, kOutputForward, false},
                        Case{{"-f", target, "-q"}, kOutputQuiet, true},
                        Case{{"-f", target, "-t", "-f", target}, kOutputForward, false},
                        Case{{"-f", target, "-c", "127.0.0.1", "-d", "2055"}, kOutputNetFlow, true},
                        Case{{"-f", target, "-x"}, kOutputForward, false}}) {
    reset();
    parse(c.args);
    EXPECT_EQ(config.outputMode, c.mode) << c.args.size() << c.args.back();
    EXPECT_EQ(config.decodesForwarded, c.decodesForwarded) << c.args.size() << c.args.back();
  }
  reset();
  parse({"-r", "-", "-f", target, "-F", "2.5"});
  EXPECT_EQ(config.replaySpeed, 2.5);
  reset();
  parse({"-r", "-", "-f", target, "-F", "0"});
  EXPECT_EQ(config.replaySpeed, 0);
}

TEST_F(ParsedCommandLine, ReceivingOptions) {
  parse({});
  EXPECT_EQ(config.socketBufferBytes, 32u << 20);
  EXPECT_EQ(config.ringBytes, 64u << 20);
  EXPECT_EQ(config.workers, 1u);
  EXPECT_FALSE(config.printStats);
  reset();
  parse({"-B", "4m", "-R", "512k", "-w", "64", "-S"});
  EXPECT_EQ(config.socketBufferBytes, 4u << 20);
  EXPECT_EQ(config.ringBytes, 512u << 10);
  EXPECT_EQ(config.workers, 64u);
  EXPECT_TRUE(config.printStats);
  reset();
  parse({"-B", "1000", "-w", "1"});
  EXPECT_EQ(config.socketBufferBytes, 1000u);
  EXPECT_EQ(config.workers, 1u);
}

}  // namespace
