// The command line: options into the settings, VLAN filter lists,
// forwarding targets and the usage text.
#include "app/command_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "metrics/http_endpoint.h"
#include "output/transport/kafka_producer.h"

namespace {

// The project version from the build (CMakeLists.txt).
constexpr const char* kVersion = SFLOWDUMP_VERSION;
constexpr size_t kMaxForwardTargetText = 100;

// Decimal number from the start of the text, as atoi reads it, without
// overflow: leading blanks and a sign allowed, no digits give 0.
long long leadingDecimal(const char* text) { return std::strtoll(text, nullptr, 10); }

// A UDP port: decimal digits only, 1 to 65535.
bool parsePort(const char* text, uint16_t* port) {
  if (*text == '\0') return false;
  unsigned long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// First IPv4 address of a host name or dotted address, network byte order.
bool resolveIPv4(const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return false;
  *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(result);
  return true;
}

// The NetFlow collector: an IPv6 address (brackets allowed), else the
// first IPv4 address of the name, else its first IPv6 address.
bool resolveCollector(const char* host, Settings& c) {
  char literal[INET6_ADDRSTRLEN + 2] = {};
  size_t length = std::strlen(host);
  if (length >= 2 && length < sizeof literal && host[0] == '[' && host[length - 1] == ']')
    std::memcpy(literal, host + 1, length - 2);
  const char* bare = literal[0] ? literal : host;
  c.netflowCollectorIsIPv6 = true;
  if (inet_pton(AF_INET6, bare, c.netflowCollectorIPv6) == 1) return true;
  c.netflowCollectorIsIPv6 = false;
  if (resolveIPv4(bare, &c.netflowCollectorAddress)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(bare, nullptr, &hints, &result) != 0 || !result) return false;
  std::memcpy(c.netflowCollectorIPv6, &reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr, 16);
  c.netflowCollectorIsIPv6 = true;
  freeaddrinfo(result);
  return true;
}

// -N: the NetFlow versions exported.
bool parseNetflowVersion(const char* text, uint32_t* version) {
  for (uint32_t v : {5u, 9u, 10u}) {
    if (std::strcmp(text, std::to_string(v).c_str()) == 0) {
      *version = v;
      return true;
    }
  }
  return false;
}

constexpr uint64_t kMaxWorkers = 64;

bool isDecimal(const char* text) {
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// A size in bytes, with an optional k or m suffix (powers of 1024); at
// least 1 and at most `limit`.
bool parseSize(const char* text, uint64_t limit, uint64_t* bytes) {
  if (*text < '0' || *text > '9') return false;
  uint64_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > limit) return false;
  }
  uint64_t unit = 1;
  if (*p == 'k' || *p == 'K') unit = 1024, ++p;
  else if (*p == 'm' || *p == 'M') unit = 1024 * 1024, ++p;
  if (*p != '\0' || value == 0 || value > limit / unit) return false;
  *bytes = value * unit;
  return true;
}

// -F: decimal digits with an optional fraction ("2", "0.5"), 0 or more.
bool parseReplaySpeed(const char* text, double* speed) {
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') {
    ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p != '\0') return false;
  *speed = std::strtod(text, nullptr);
  return true;
}

// -M: "port", ":port", "host:port" or "[IPv6 address]:port".
bool parseMetricsEndpoint(const char* text, MetricsSettings& m) {
  std::string value = text;
  std::string host;
  std::string port = value;
  if (!value.empty() && value[0] == '[') {
    size_t close = value.find("]:");
    if (close == std::string::npos || close < 2) return false;
    host = value.substr(1, close - 1);
    port = value.substr(close + 2);
  } else if (size_t colon = value.find(':'); colon != std::string::npos) {
    // A bare IPv6 address would make the port ambiguous: brackets.
    if (value.find(':', colon + 1) != std::string::npos) return false;
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  if (!parsePort(port.c_str(), &m.port)) return false;
  m.host = host;
  m.enabled = true;
  return true;
}

// -T: whole seconds, 1 to one week.
bool parseSeriesTimeout(const char* text, uint32_t* seconds) {
  constexpr uint64_t kWeek = 7 * 24 * 3600;
  uint64_t value = 0;
  if (!isDecimal(text) || !parseSize(text, kWeek, &value)) return false;
  *seconds = static_cast<uint32_t>(value);
  return true;
}

// Kafka carries the JSON lines, the CSV lines of -l, or the flow records
// of -b and -J; with no output option given, the JSON lines. False for
// any other output.
bool selectKafkaFormat(Settings& c) {
  if (c.outputMode == kOutputText) c.outputMode = kOutputJson;
  return c.outputMode == kOutputJson || c.outputMode == kOutputLines || c.outputMode == kOutputFlowProtobuf ||
         c.outputMode == kOutputFlowJson;
}

}  // namespace

int parseVlanFilter(const char* list, uint8_t flag, uint8_t* table) {
  const char* p = list;
  // A VLAN number at p, or -1 when it is out of range.
  auto readVlan = [&p]() -> long {
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 0);
    p = end;
    if (v > 4096) {
      std::fprintf(stderr, "error parsing vlan filter (vlan = <%d> out of range)\n",
                   v > INT_MAX ? INT_MAX : static_cast<int>(v));
      return -1;
    }
    return static_cast<long>(v);
  };
  auto isDigit = [&p]() {
    if (std::isdigit(static_cast<unsigned char>(*p))) return true;
    std::fprintf(stderr, "error parsing vlan filter ranges (next char = <%c>)\n", *p);
    return false;
  };
  do {
    while (*p == ' ' || *p == ',') ++p;
    if (!isDigit()) return kExitVlanListSyntax;
    long first = readVlan();
    if (first < 0) return kExitVlanOutOfRange;
    table[first] = flag;
    if (*p == '-') {
      ++p;
      if (!isDigit()) return kExitVlanListSyntax;
      long last = readVlan();
      if (last < 0) return kExitVlanOutOfRange;
      for (long v = first; first < last && v <= last; ++v) table[v] = flag;
    }
  } while (*p);
  return 0;
}

bool parseForwardTarget(const char* text, ForwardTargetAddress* target) {
  const size_t length = std::strlen(text);
  if (length > kMaxForwardTargetText) {
    std::fprintf(stderr, "-f: target too long (%zu characters, at most %zu): %s\n", length, kMaxForwardTargetText,
                 text);
    return false;
  }
  const char* slash = std::strrchr(text, '/');
  if (!slash) {
    std::fprintf(stderr, "host/port - no '/' found\n");
    return false;
  }
  // An IPv6 address may stand in brackets: [::1]/6343.
  const char* hostStart = text;
  size_t hostLength = static_cast<size_t>(slash - text);
  if (hostLength >= 2 && text[0] == '[' && text[hostLength - 1] == ']') {
    ++hostStart;
    hostLength -= 2;
  }
  char host[kMaxForwardTargetText + 1];
  std::memcpy(host, hostStart, hostLength);
  host[hostLength] = '\0';
  uint32_t v4 = 0;
  if (inet_pton(AF_INET6, host, target->address) == 1) {
    target->ipv6 = true;
  } else if (resolveIPv4(host, &v4)) {
    std::memcpy(target->address, &v4, 4);
  } else {
    std::fprintf(stderr, "hostname %s lookup failed\n", host);
    return false;
  }
  if (!parsePort(slash + 1, &target->port)) {
    if (slash[1] == '\0') std::fprintf(stderr, "-f %s: no port after the '/'\n", text);
    else std::fprintf(stderr, "-f %s: invalid port: %s\n", text, slash + 1);
    return false;
  }
  target->text = text;
  return true;
}

namespace {

// ---- the options

// One option as given on the command line.
struct OptionUse {
  const char* program;
  const char* arg;      // as written: "-p", "+v"
  bool plus;            // written with '+'
  const char* value;    // the value that follows, for an option that takes one
  bool* collectorGiven; // -c seen
};

// A malformed command line: a line that names the option and what is
// wrong, then the usage text.
int usageError(const char* program, const char* option, const char* problem) {
  std::fprintf(stderr, "sflowdump: %s: %s\n", option, problem);
  return printUsage(program);
}

// An option's value missing (or empty), or not what the option takes.
int valueError(const OptionUse& use, const char* value);

// What an option sets: 0, or the exit code after writing the message.
using ApplyOption = int (*)(Settings& c, const OptionUse& use);

int listenIPv4(Settings& c, const OptionUse& use) {
  c.listenIPv4 = true;
  c.listenIPv6 = use.plus;
  c.listenExplicit = true;
  return 0;
}
int listenIPv6(Settings& c, const OptionUse&) {
  c.listenIPv4 = false;
  c.listenIPv6 = true;
  c.listenExplicit = true;
  return 0;
}
int httpLog(Settings& c, const OptionUse&) { return c.outputMode = kOutputHttpLog, 0; }
int netflowCollector(Settings& c, const OptionUse& use) {
  if (!resolveCollector(use.value, c)) {
    std::fprintf(stderr, "netflow collector hostname lookup failed\n");
    return kExitCollectorLookup;
  }
  *use.collectorGiven = true;
  c.outputMode = kOutputNetFlow;
  return 0;
}
int netflowCollectorPort(Settings& c, const OptionUse& use) {
  if (!parsePort(use.value, &c.netflowCollectorPort)) return valueError(use, use.value);
  c.outputMode = kOutputNetFlow;
  return 0;
}
int netflowPeerAs(Settings& c, const OptionUse&) { return c.netflowUsePeerAs = true, 0; }
int forwardTarget(Settings& c, const OptionUse& use) {
  ForwardTargetAddress target{};
  if (!parseForwardTarget(use.value, &target)) return kExitForwardTarget;
  c.forwardTargets.push_back(target);
  c.outputMode = kOutputForward;
  return 0;
}
int jsonLines(Settings& c, const OptionUse&) { return c.outputMode = kOutputJson, 0; }
int flowProtobuf(Settings& c, const OptionUse&) { return c.outputMode = kOutputFlowProtobuf, 0; }
int flowJson(Settings& c, const OptionUse&) { return c.outputMode = kOutputFlowJson, 0; }
int csvLines(Settings& c, const OptionUse&) { return c.outputMode = kOutputLines, 0; }
int listenPort(Settings& c, const OptionUse& use) {
  return parsePort(use.value, &c.listenPort) ? 0 : valueError(use, use.value);
}
int captureFile(Settings& c, const OptionUse& use) {
  c.readsCaptureFile = true;
  c.captureFileName = use.value;
  return 0;
}
int netflowNoScaling(Settings& c, const OptionUse&) { return c.netflowNoScaling = true, 0; }
int pcapStream(Settings& c, const OptionUse&) { return c.outputMode = kOutputPcap, 0; }
// -v excludes the VLANs listed (all others pass), +v includes them.
int vlanFilter(Settings& c, const OptionUse& use) {
  if (!use.plus && !c.vlanFilter.active) std::memset(c.vlanFilter.selected, 1, 4096);
  c.vlanFilter.active = true;
  return parseVlanFilter(use.value, use.plus ? 1 : 0, c.vlanFilter.selected);
}
int omitPayload(Settings& c, const OptionUse&) { return c.omitPayload = true, 0; }
int socketBuffer(Settings& c, const OptionUse& use) {
  return parseSize(use.value, (uint64_t{1} << 31) - 1, &c.socketBufferBytes) ? 0 : valueError(use, use.value);
}
int ringSize(Settings& c, const OptionUse& use) {
  return parseSize(use.value, uint64_t{1} << 34, &c.ringBytes) ? 0 : valueError(use, use.value);
}
int workers(Settings& c, const OptionUse& use) {
  uint64_t workers = 0;
  if (!parseSize(use.value, kMaxWorkers, &workers) || !isDecimal(use.value)) return valueError(use, use.value);
  c.workers = static_cast<uint32_t>(workers);
  return 0;
}
int statistics(Settings& c, const OptionUse&) { return c.printStats = true, 0; }
int netflowVersion(Settings& c, const OptionUse& use) {
  if (parseNetflowVersion(use.value, &c.netflowVersion)) return 0;
  std::fprintf(stderr, "-N takes NetFlow version 5, 9 or 10 (IPFIX)\n");
  return kExitUsage;
}
int acceptList(Settings& c, const OptionUse& use) {
  c.acceptListGiven = true;
  c.acceptList = use.value;
  return 0;
}
int replaySpeed(Settings& c, const OptionUse& use) {
  if (!parseReplaySpeed(use.value, &c.replaySpeed)) return valueError(use, use.value);
  c.replaySpeedGiven = true;
  return 0;
}
int quiet(Settings& c, const OptionUse&) { return c.outputMode = kOutputQuiet, 0; }
int kafkaBrokers(Settings& c, const OptionUse& use) {
  c.kafka.brokers = use.value;
  return c.kafka.brokers.empty() ? valueError(use, "") : 0;
}
int kafkaTopic(Settings& c, const OptionUse& use) {
  c.kafka.topic = use.value;
  c.kafka.topicGiven = true;
  return 0;
}
int kafkaProperty(Settings& c, const OptionUse& use) { return c.kafka.properties.push_back(use.value), 0; }
int forwardKeepsSource(Settings& c, const OptionUse&) { return c.forwardKeepsSource = true, 0; }
int metricsEndpoint(Settings& c, const OptionUse& use) {
  return parseMetricsEndpoint(use.value, c.metrics) ? 0 : valueError(use, use.value);
}
int seriesTimeout(Settings& c, const OptionUse& use) {
  if (!parseSeriesTimeout(use.value, &c.metrics.seriesTimeoutSeconds)) return valueError(use, use.value);
  c.metrics.seriesTimeoutGiven = true;
  return 0;
}
int pcapRecordPad(Settings& c, const OptionUse& use) {
  long long pad = leadingDecimal(use.value);
  if (pad < 0 || pad > kMaxPcapRecordPad) {
    std::fprintf(stderr, "-z pad must be between 0 and %d bytes\n", kMaxPcapRecordPad);
    return kExitUsage;
  }
  c.pcapRecordPad = static_cast<int32_t>(pad);
  return 0;
}

// One row per option, in the order of the usage text: its letter, what
// its value is as a usage error names it ("needs a port", "not a port:
// 70000"; null: it takes none), what it sets, and its lines of the usage
// text under its section's heading. An option written with '+' is the
// same option as with '-' (a row of its own gives its usage line). A
// row without a letter is a usage line of options together.
struct OptionRow {
  char letter;
  const char* value;
  ApplyOption apply;
  const char* section;
  const char* usage;
};

constexpr OptionRow kOptions[] = {
    // -p has the synopsis line of the usage text.
    {'p', "a port", listenPort, nullptr, nullptr},
    {'f', "a target host/port", forwardTarget, "forwarding:",
     "   -f host/port       -  (forward sflow to another collector\n"
     "                      -   ...repeat for multiple collectors)\n"},
    {'l', nullptr, csvLines, "csv output:", "   -l                 -  (output in line-by-line format)\n"},
    {'H', nullptr, httpLog, "csv output:", "   -H                 -  (output HTTP common log file format)\n"},
    {'t', nullptr, pcapStream, "tcpdump output:", "   -t                 -  (output in binary tcpdump(1) format)\n"},
    {'r', "a file name", captureFile, "tcpdump output:", "   -r file            -  (read binary tcpdump(1) format)\n"},
    {'x', nullptr, omitPayload, "tcpdump output:", "   -x                 -  (remove all IPV4 content)\n"},
    {'z', "a number of bytes from 0 to 100", pcapRecordPad, "tcpdump output:",
     "   -z pad             -  (extend tcpdump pkthdr with this many zeros\n"
     "                          e.g. try -z 8 for tcpdump on Red Hat Linux 6.2)\n"},
    {'c', "a host name or address", netflowCollector, "NetFlow output:",
     "   -c hostname_or_IP  -  (netflow collector host)\n"},
    {'d', "a port", netflowCollectorPort, "NetFlow output:", "   -d port            -  (netflow collector UDP port)\n"},
    {'e', nullptr, netflowPeerAs, "NetFlow output:",
     "   -e                 -  (netflow collector peer_as (default = origin_as))\n"},
    {'s', nullptr, netflowNoScaling, "NetFlow output:",
     "   -s                 -  (disable scaling of netflow output by sampling rate)\n"},
    {'v', "a list of VLANs", vlanFilter, "Filters:", "   +v <vlans>         -  include vlans (e.g. +v 0-20,4091)\n"},
    {'v', "a list of VLANs", vlanFilter, "Filters:", "   -v <vlans>         -  exclude vlans\n"},
    {'4', nullptr, listenIPv4, "Filters:", "   -4                 -  listen on IPv4 socket only\n"},
    {'6', nullptr, listenIPv6, "Filters:", "   -6                 -  listen on IPv6 socket only\n"},
    {'4', nullptr, listenIPv4, "Filters:", "   +4                 -  listen on both IPv4 and IPv6 sockets\n"},
    {'B', "a size of 1 to 2147483647 bytes (k or m suffix)", socketBuffer, "Receiving:",
     "   -B bytes           -  socket receive buffer, k or m suffix (default 32m)\n"},
    {'R', "a size of 1 to 17179869184 bytes (k or m suffix)", ringSize, "Receiving:",
     "   -R bytes           -  receive queue of each worker (default 64m)\n"},
    {'w', "a number of workers from 1 to 64", workers, "Receiving:",
     "   -w workers         -  receive workers, 1 to 64 (default 1)\n"},
    {'S', nullptr, statistics, "Receiving:",
     "   -S                 -  statistics on standard error at exit and on SIGUSR1\n"},
    {'j', nullptr, jsonLines, "JSON lines and Kafka:", "   -j                 -  one JSON object per sample and line\n"},
    {'k', "a list of brokers (host:port,...)", kafkaBrokers, "JSON lines and Kafka:",
     "   -k brokers         -  publish each line (JSON, or -l) to Kafka, keyed by agent\n"},
    {'K', "a topic", kafkaTopic, "JSON lines and Kafka:", "   -K topic           -  Kafka topic (default sflow)\n"},
    {'X', "a property=value", kafkaProperty, "JSON lines and Kafka:",
     "   -X property=value  -  Kafka client property (repeatable)\n"},
    {'N', "a NetFlow version (5, 9 or 10)", netflowVersion, "Export:",
     "   -N 5|9|10          -  NetFlow version sent to -c/-d: 5, 9, or 10 = IPFIX (default 5)\n"},
    {'A', "a list of senders (addresses, prefixes) or @file", acceptList, "Replication:",
     "   -A list|@file      -  accept only these senders (addresses, prefixes)\n"
     "                      -   ...@file is read again on SIGHUP\n"},
    {'P', nullptr, forwardKeepsSource, "Replication:",
     "   -P                 -  forward keeping each agent's source address and port\n"},
    {'\0', nullptr, nullptr, "Replication:", "   -f host/port -l    -  forward and decode (any output option after -f)\n"},
    {'\0', nullptr, nullptr, "Replication:", "   -r file -f h/p     -  replay the capture to the targets at its own pace\n"},
    {'F', "a factor of 0 or more (such as 2 or 0.5)", replaySpeed, "Replication:",
     "   -F factor          -  replay -r to -f factor times as fast (0: at once)\n"},
    {'q', nullptr, quiet, "Replication:", "   -q                 -  decode, write only errors and -S statistics\n"},
    {'b', nullptr, flowProtobuf, "Flow records (goflow2 FlowMessage), one per flow or discard sample:",
     "   -b                 -  length-delimited protobuf (flow.proto), to -k as well\n"},
    {'J', nullptr, flowJson, "Flow records (goflow2 FlowMessage), one per flow or discard sample:",
     "   -J                 -  one JSON object per record and line, to -k as well\n"},
    {'M', "[host:]port", metricsEndpoint, "Metrics:",
     "   -M [host:]port     -  serve Prometheus metrics at /metrics (host: every address)\n"},
    {'T', "a number of seconds from 1 to 604800", seriesTimeout, "Metrics:",
     "   -T seconds         -  drop a counter series unseen this long (default 300)\n"},
    // Answered before any option is read (answerRequest).
    {'\0', nullptr, nullptr, "Help:", "   --help             -  this text on standard output\n"},
    {'\0', nullptr, nullptr, "Help:", "   --version          -  the version on standard output\n"},
};

// The option of a letter, or null.
const OptionRow* findOption(char letter) {
  for (const OptionRow& row : kOptions)
    if (row.apply && row.letter == letter) return &row;
  return nullptr;
}

int valueError(const OptionUse& use, const char* value) {
  const char* wanted = findOption(use.arg[1])->value;
  std::string problem = value == nullptr || *value == '\0' ? std::string("needs ") + wanted
                                                            : std::string("not ") + wanted + ": " + value;
  return usageError(use.program, use.arg, problem.c_str());
}

}  // namespace

void writeUsage(std::FILE* stream, const char* program) {
  std::fprintf(stream, "sflowdump is free software by the sflowdump developers\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Usage: %s [-p port]\n", program);
  std::fprintf(stream, "\n");
  std::fprintf(stream, "%s version: %s\n", program, kVersion);
  const char* section = nullptr;
  for (const OptionRow& row : kOptions) {
    if (!row.usage) continue;
    if (!section || std::strcmp(section, row.section) != 0) {
      section = row.section;
      std::fprintf(stream, "\n%s\n", section);
    }
    std::fputs(row.usage, stream);
  }
  std::fprintf(stream, "\n");
  std::fprintf(stream, "=============== Advanced Tools ==============================================\n");
  std::fprintf(stream, "| Pipe -l lines into your own scripts, or -t into tcpdump -r - for packets  |\n");
  std::fprintf(stream, "| Forward with -f to several collectors (an output option after -f decodes) |\n");
  std::fprintf(stream, "=============================================================================\n");
}

int printUsage(const char* program) {
  writeUsage(stderr, program);
  return kExitUsage;
}

namespace {

// The parts of the program that a build may leave out, each named by one
// word.
struct BuildFeature {
  const char* name;
  bool built;
};

// --version's lines after the version: "built with: WORD ..." and "built
// without: WORD ...", each only when it names something.
void writeBuildFeatures(std::FILE* stream) {
  const BuildFeature features[] = {{"kafka", KafkaProducer::builtIn()}, {"metrics", MetricsEndpoint::available()}};
  std::string with, without;
  for (const BuildFeature& f : features) (f.built ? with : without) += std::string(" ") + f.name;
  if (!with.empty()) std::fprintf(stream, "built with:%s\n", with.c_str());
  if (!without.empty()) std::fprintf(stream, "built without:%s\n", without.c_str());
}

// --help and --version: the answer on standard output, the exit code of
// writing it.
int answerRequest(const char* arg, const char* program) {
  if (std::strcmp(arg, "--help") == 0) {
    writeUsage(stdout, program);
  } else {
    std::printf("sflowdump %s\n", kVersion);
    writeBuildFeatures(stdout);
  }
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  // As for any output: a closed pipe quietly, another error named.
  if (errno != EPIPE) std::fprintf(stderr, "write to standard output failed: %s\n", std::strerror(errno));
  return kExitOutputWrite;
}

}  // namespace

int parseCommandLine(int argc, char** argv, Settings& settings, bool* answered) {
  const char* program = argc > 0 ? argv[0] : "sflowdump";
  Settings& c = settings;
  c = Settings{};
  bool collectorGiven = false;
  bool unused = false;
  if (!answered) answered = &unused;
  *answered = false;

  for (int i = 1; i < argc;) {
    const char* arg = argv[i++];
    if (arg[0] != '-' && arg[0] != '+') return usageError(program, arg, "not an option");
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0) {
      *answered = true;
      return answerRequest(arg, program);
    }
    const OptionRow* row = findOption(arg[1]);
    if (!row) return usageError(program, arg, "unknown option");
    OptionUse use{program, arg, arg[0] == '+', nullptr, &collectorGiven};
    if (row->value) {
      if (i >= argc) return valueError(use, nullptr);
      use.value = argv[i++];
    }
    if (int failed = row->apply(c, use)) return failed;
  }
  // An output option after -f decodes what is forwarded; -f last only forwards.
  c.decodesForwarded = !c.forwardTargets.empty() && c.outputMode != kOutputForward;
  if (c.replaySpeedGiven && !(c.readsCaptureFile && !c.forwardTargets.empty())) {
    std::fprintf(stderr, "-F paces the replay of a capture: it needs -r and -f\n");
    return kExitUsage;
  }
  // NetFlow needs both halves of the collector; either alone would export
  // nothing without a word.
  if ((collectorGiven || c.netflowCollectorPort != 0) && !c.netflowConfigured()) {
    std::fprintf(stderr, "netflow output needs both -c host (not 0.0.0.0) and -d port\n");
    return kExitUsage;
  }
  if (c.kafka.enabled() && !selectKafkaFormat(c)) {
    std::fprintf(stderr, "-k publishes JSON lines or, with -l, CSV lines: not -q, -t, -H, -c/-d or -f\n");
    return kExitUsage;
  }
  // The topic and the client's properties would be ignored without a word.
  if (!c.kafka.enabled() && c.kafka.topicGiven) return usageError(program, "-K", "a Kafka topic needs -k brokers");
  if (!c.kafka.enabled() && !c.kafka.properties.empty())
    return usageError(program, "-X", "a Kafka property needs -k brokers");
  if (c.metrics.enabled && c.readsCaptureFile)
    return usageError(program, "-M", "serves the metrics of a live collector: not with -r");
  if (c.metrics.seriesTimeoutGiven && !c.metrics.enabled)
    return usageError(program, "-T", "sets how long -M keeps a counter series: it needs -M");
  if (c.forwardKeepsSource && c.forwardTargets.empty()) {
    std::fprintf(stderr, "-P keeps the agents' addresses on forwarded datagrams: it needs -f\n");
    return kExitUsage;
  }
  return 0;
}
