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

  // -c / -d / -e / -s
  uint32_t netflowCollectorAddress = 0;  // IPv4, network byte order
  uint16_t netflowCollectorPort = 0;
  bool netflowUsePeerAs = false;
  bool netflowNoScaling = false;
  bool netflowConfigured() const { return netflowCollectorPort != 0 && netflowCollectorAddress != 0; }

  // -x / -z
  bool omitPayload = false;
  int32_t pcapRecordPad = 0;

  // -B / -R / -w / -S: the live input.
  uint64_t socketBufferBytes = 32u << 20;
  uint64_t ringBytes = 64u << 20;
  uint32_t workers = 1;
  bool printStats = false;

  VlanFilter vlanFilter;
};
