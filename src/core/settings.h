// The settings of a run: filled once from the command line at start-up and
// read-only afterwards. Runtime state (sockets, files, sequence numbers)
// belongs to the objects that use it, not here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum OutputMode : uint32_t {
  kOutputText = 0,     // default: text dump
  kOutputPcap = 1,     // -t
  kOutputLines = 2,    // -l
  kOutputNetFlow = 3,  // -c / -d
  kOutputForward = 4,  // -f
  kOutputHttpLog = 5,  // -H
  kOutputJson = 6,     // -j, and -k without -l
  kOutputQuiet = 7,    // -q: decoded, nothing written
  kOutputFlowProtobuf = 8,  // -b: flow records, length-delimited protobuf
  kOutputFlowJson = 9,      // -J: flow records, JSON lines
};

constexpr int kVlanFilterEntries = 4097;  // VLAN numbers 0 to 4096
constexpr int kMaxPcapRecordPad = 100;

// +v / -v: which VLANs reach the converted outputs.
struct VlanFilter {
  bool active = false;
  uint8_t selected[kVlanFilterEntries] = {};

  // VLAN numbers beyond the table select nothing.
  bool selects(uint32_t vlan) const { return vlan < kVlanFilterEntries && selected[vlan]; }
};

// A forwarding target as given on the command line.
struct ForwardTargetAddress {
  std::string text;  // "host/port", for messages
  bool ipv6 = false;
  uint8_t address[16] = {};  // network byte order; the first 4 bytes for IPv4
  uint16_t port = 0;
};

// -k / -K / -X: publishing each output line to Kafka.
struct KafkaSettings {
  std::string brokers;  // bootstrap servers; empty when not publishing
  std::string topic = "sflow";
  bool topicGiven = false;  // -K
  // "property=value" for the client, in command-line order, applied over
  // the defaults.
  std::vector<std::string> properties;
  bool enabled() const { return !brokers.empty(); }
};

// -M / -T: the metrics endpoint.
struct MetricsSettings {
  bool enabled = false;
  std::string host;  // empty: every address
  uint16_t port = 0;
  // A counter series an agent has not sent for this long is dropped.
  uint32_t seriesTimeoutSeconds = 300;
  bool seriesTimeoutGiven = false;
};

struct Settings {
  OutputMode outputMode = kOutputText;

  // Input: the sFlow sockets, or a capture file ("-" is standard input).
  uint16_t listenPort = 6343;
  bool listenIPv4 = true;
  bool listenIPv6 = false;
  bool listenExplicit = false;
  bool readsCaptureFile = false;
  std::string captureFileName;

  // -f, in command-line order.
  std::vector<ForwardTargetAddress> forwardTargets;
  bool forwardKeepsSource = false;  // -P
  // An output option after the last -f: forwarded datagrams are decoded
  // into it as well.
  bool decodesForwarded = false;
  // -F: a replayed capture's time gaps are divided by it; 0 sends at once.
  double replaySpeed = 1;
  bool replaySpeedGiven = false;

  // -A: the senders taken, a list or "@file"; without it, every sender.
  bool acceptListGiven = false;
  std::string acceptList;

  // -c / -d / -e / -s / -N
  uint32_t netflowCollectorAddress = 0;  // IPv4, network byte order
  bool netflowCollectorIsIPv6 = false;   // then the address is this one
  uint8_t netflowCollectorIPv6[16] = {};
  uint16_t netflowCollectorPort = 0;
  bool netflowUsePeerAs = false;
  bool netflowNoScaling = false;
  uint32_t netflowVersion = 5;      // 5, 9 or 10 (IPFIX)
  uint32_t netflowPathMtu = 1400;  // versions 9 and 10 fill messages up to it
  bool netflowCollectorGiven() const {
    if (!netflowCollectorIsIPv6) return netflowCollectorAddress != 0;
    for (uint8_t b : netflowCollectorIPv6)
      if (b != 0) return true;
    return false;
  }
  bool netflowConfigured() const { return netflowCollectorPort != 0 && netflowCollectorGiven(); }

  // -x / -z
  bool omitPayload = false;
  int32_t pcapRecordPad = 0;

  // -B / -R / -w / -S: the live input.
  uint64_t socketBufferBytes = 32u << 20;
  uint64_t ringBytes = 64u << 20;
  uint32_t workers = 1;
  bool printStats = false;

  KafkaSettings kafka;

  MetricsSettings metrics;

  VlanFilter vlanFilter;
};
