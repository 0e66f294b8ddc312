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

// The options that take a value, and what that value is, as a usage
// error names it: "needs a port", "not a port: 70000".
struct ValueOption {
  char letter;
  const char* value;
};
constexpr ValueOption kValueOptions[] = {
    {'A', "a list of senders (addresses, prefixes) or @file"},
    {'B', "a size of 1 to 2147483647 bytes (k or m suffix)"},
    {'F', "a factor of 0 or more (such as 2 or 0.5)"},
    {'K', "a topic"},
    {'M', "[host:]port"},
    {'N', "a NetFlow version (5, 9 or 10)"},
    {'R', "a size of 1 to 17179869184 bytes (k or m suffix)"},
    {'T', "a number of seconds from 1 to 604800"},
    {'X', "a property=value"},
    {'c', "a host name or address"},
    {'d', "a port"},
    {'f', "a target host/port"},
    {'k', "a list of brokers (host:port,...)"},
    {'p', "a port"},
    {'r', "a file name"},
    {'v', "a list of VLANs"},
    {'w', "a number of workers from 1 to 64"},
    {'z', "a number of bytes from 0 to 100"},
};

// What the option's value is, or null for an option without one.
const char* valueOf(char letter) {
  for (const ValueOption& o : kValueOptions)
    if (o.letter == letter) return o.value;
  return nullptr;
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

void writeUsage(std::FILE* stream, const char* program) {
  std::fprintf(stream, "sflowdump is free software by the sflowdump developers\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Usage: %s [-p port]\n", program);
  std::fprintf(stream, "\n");
  std::fprintf(stream, "%s version: %s\n", program, kVersion);
  std::fprintf(stream, "\n");
  std::fprintf(stream, "forwarding:\n");
  std::fprintf(stream, "   -f host/port       -  (forward sflow to another collector\n");
  std::fprintf(stream, "                      -   ...repeat for multiple collectors)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "csv output:\n");
  std::fprintf(stream, "   -l                 -  (output in line-by-line format)\n");
  std::fprintf(stream, "   -H                 -  (output HTTP common log file format)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "tcpdump output:\n");
  std::fprintf(stream, "   -t                 -  (output in binary tcpdump(1) format)\n");
  std::fprintf(stream, "   -r file            -  (read binary tcpdump(1) format)\n");
  std::fprintf(stream, "   -x                 -  (remove all IPV4 content)\n");
  std::fprintf(stream, "   -z pad             -  (extend tcpdump pkthdr with this many zeros\n");
  std::fprintf(stream, "                          e.g. try -z 8 for tcpdump on Red Hat Linux 6.2)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "NetFlow output:\n");
  std::fprintf(stream, "   -c hostname_or_IP  -  (netflow collector host)\n");
  std::fprintf(stream, "   -d port            -  (netflow collector UDP port)\n");
  std::fprintf(stream, "   -e                 -  (netflow collector peer_as (default = origin_as))\n");
  std::fprintf(stream, "   -s                 -  (disable scaling of netflow output by sampling rate)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Filters:\n");
  std::fprintf(stream, "   +v <vlans>         -  include vlans (e.g. +v 0-20,4091)\n");
  std::fprintf(stream, "   -v <vlans>         -  exclude vlans\n");
  std::fprintf(stream, "   -4                 -  listen on IPv4 socket only\n");
  std::fprintf(stream, "   -6                 -  listen on IPv6 socket only\n");
  std::fprintf(stream, "   +4                 -  listen on both IPv4 and IPv6 sockets\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Receiving:\n");
  std::fprintf(stream, "   -B bytes           -  socket receive buffer, k or m suffix (default 32m)\n");
  std::fprintf(stream, "   -R bytes           -  receive queue of each worker (default 64m)\n");
  std::fprintf(stream, "   -w workers         -  receive workers, 1 to 64 (default 1)\n");
  std::fprintf(stream, "   -S                 -  statistics on standard error at exit and on SIGUSR1\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "JSON lines and Kafka:\n");
  std::fprintf(stream, "   -j                 -  one JSON object per sample and line\n");
  std::fprintf(stream, "   -k brokers         -  publish each line (JSON, or -l) to Kafka, keyed by agent\n");
  std::fprintf(stream, "   -K topic           -  Kafka topic (default sflow)\n");
  std::fprintf(stream, "   -X property=value  -  Kafka client property (repeatable)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Export:\n");
  std::fprintf(stream, "   -N 5|9|10          -  NetFlow version sent to -c/-d: 5, 9, or 10 = IPFIX (default 5)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Replication:\n");
  std::fprintf(stream, "   -A list|@file      -  accept only these senders (addresses, prefixes)\n");
  std::fprintf(stream, "                      -   ...@file is read again on SIGHUP\n");
  std::fprintf(stream, "   -P                 -  forward keeping each agent's source address and port\n");
  std::fprintf(stream, "   -f host/port -l    -  forward and decode (any output option after -f)\n");
  std::fprintf(stream, "   -r file -f h/p     -  replay the capture to the targets at its own pace\n");
  std::fprintf(stream, "   -F factor          -  replay -r to -f factor times as fast (0: at once)\n");
  std::fprintf(stream, "   -q                 -  decode, write only errors and -S statistics\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Flow records (goflow2 FlowMessage), one per flow or discard sample:\n");
  std::fprintf(stream, "   -b                 -  length-delimited protobuf (flow.proto), to -k as well\n");
  std::fprintf(stream, "   -J                 -  one JSON object per record and line, to -k as well\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Metrics:\n");
  std::fprintf(stream, "   -M [host:]port     -  serve Prometheus metrics at /metrics (host: every address)\n");
  std::fprintf(stream, "   -T seconds         -  drop a counter series unseen this long (default 300)\n");
  std::fprintf(stream, "\n");
  std::fprintf(stream, "Help:\n");
  std::fprintf(stream, "   --help             -  this text on standard output\n");
  std::fprintf(stream, "   --version          -  the version on standard output\n");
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

// A malformed command line: a line that names the option and what is
// wrong, then the usage text.
int usageError(const char* program, const char* option, const char* problem) {
  std::fprintf(stderr, "sflowdump: %s: %s\n", option, problem);
  return printUsage(program);
}

// An option's value missing (or empty), or not what the option takes.
int valueError(const char* program, const char* option, const char* value) {
  const char* wanted = valueOf(option[1]);
  std::string problem = value == nullptr || *value == '\0' ? std::string("needs ") + wanted
                                                            : std::string("not ") + wanted + ": " + value;
  return usageError(program, option, problem.c_str());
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
    bool plus = arg[0] == '+';
    char letter = arg[1];
    if (valueOf(letter) && i >= argc) return valueError(program, arg, nullptr);
    switch (letter) {
      case '4':
        c.listenIPv4 = true;
        c.listenIPv6 = plus;
        c.listenExplicit = true;
        break;
      case '6':
        c.listenIPv4 = false;
        c.listenIPv6 = true;
        c.listenExplicit = true;
        break;
      case 'H': c.outputMode = kOutputHttpLog; break;
      case 'c':
        if (!resolveCollector(argv[i++], c)) {
          std::fprintf(stderr, "netflow collector hostname lookup failed\n");
          return kExitCollectorLookup;
        }
        collectorGiven = true;
        c.outputMode = kOutputNetFlow;
        break;
      case 'd':
        if (!parsePort(argv[i++], &c.netflowCollectorPort)) return valueError(program, arg, argv[i - 1]);
        c.outputMode = kOutputNetFlow;
        break;
      case 'e': c.netflowUsePeerAs = true; break;
      case 'f': {
        ForwardTargetAddress target{};
        if (!parseForwardTarget(argv[i++], &target)) return kExitForwardTarget;
        c.forwardTargets.push_back(target);
        c.outputMode = kOutputForward;
        break;
      }
      case 'j': c.outputMode = kOutputJson; break;
      case 'b': c.outputMode = kOutputFlowProtobuf; break;
      case 'J': c.outputMode = kOutputFlowJson; break;
      case 'l': c.outputMode = kOutputLines; break;
      case 'p':
        if (!parsePort(argv[i++], &c.listenPort)) return valueError(program, arg, argv[i - 1]);
        break;
      case 'r':
        c.readsCaptureFile = true;
        c.captureFileName = argv[i++];
        break;
      case 's': c.netflowNoScaling = true; break;
      case 't': c.outputMode = kOutputPcap; break;
      case 'v': {
        if (!plus && !c.vlanFilter.active) std::memset(c.vlanFilter.selected, 1, 4096);
        c.vlanFilter.active = true;
        if (int failed = parseVlanFilter(argv[i++], plus ? 1 : 0, c.vlanFilter.selected)) return failed;
        break;
      }
      case 'x': c.omitPayload = true; break;
      case 'B':
        if (!parseSize(argv[i++], (uint64_t{1} << 31) - 1, &c.socketBufferBytes))
          return valueError(program, arg, argv[i - 1]);
        break;
      case 'R':
        if (!parseSize(argv[i++], uint64_t{1} << 34, &c.ringBytes)) return valueError(program, arg, argv[i - 1]);
        break;
      case 'w': {
        uint64_t workers = 0;
        if (!parseSize(argv[i++], kMaxWorkers, &workers) || !isDecimal(argv[i - 1]))
          return valueError(program, arg, argv[i - 1]);
        c.workers = static_cast<uint32_t>(workers);
        break;
      }
      case 'S': c.printStats = true; break;
      case 'N':
        if (!parseNetflowVersion(argv[i++], &c.netflowVersion)) {
          std::fprintf(stderr, "-N takes NetFlow version 5, 9 or 10 (IPFIX)\n");
          return kExitUsage;
        }
        break;
      case 'A':
        c.acceptListGiven = true;
        c.acceptList = argv[i++];
        break;
      case 'F':
        if (!parseReplaySpeed(argv[i++], &c.replaySpeed)) return valueError(program, arg, argv[i - 1]);
        c.replaySpeedGiven = true;
        break;
      case 'q': c.outputMode = kOutputQuiet; break;
      case 'k':
        c.kafka.brokers = argv[i++];
        if (c.kafka.brokers.empty()) return valueError(program, arg, "");
        break;
      case 'K':
        c.kafka.topic = argv[i++];
        c.kafka.topicGiven = true;
        break;
      case 'X': c.kafka.properties.push_back(argv[i++]); break;
      case 'P': c.forwardKeepsSource = true; break;
      case 'M':
        if (!parseMetricsEndpoint(argv[i++], c.metrics)) return valueError(program, arg, argv[i - 1]);
        break;
      case 'T':
        if (!parseSeriesTimeout(argv[i++], &c.metrics.seriesTimeoutSeconds))
          return valueError(program, arg, argv[i - 1]);
        c.metrics.seriesTimeoutGiven = true;
        break;
      case 'z': {
        long long pad = leadingDecimal(argv[i++]);
        if (pad < 0 || pad > kMaxPcapRecordPad) {
          std::fprintf(stderr, "-z pad must be between 0 and %d bytes\n", kMaxPcapRecordPad);
          return kExitUsage;
        }
        c.pcapRecordPad = static_cast<int32_t>(pad);
        break;
      }
      default: return usageError(program, arg, "unknown option");
    }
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
