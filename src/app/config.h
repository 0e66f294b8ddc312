// Process-wide settings: filled once at start-up from the command line,
// read everywhere afterwards.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>

enum OutputMode : uint32_t {
  kOutputText = 0,     // default: text dump
  kOutputPcap = 1,     // -t
  kOutputLines = 2,    // -l
  kOutputNetFlow = 3,  // -c / -d
  kOutputForward = 4,  // -f
  kOutputHttpLog = 5,  // -H
};

struct PcapFileHeader {
  uint32_t magic;
  uint16_t versionMajor;
  uint16_t versionMinor;
  int32_t thiszone;
  uint32_t sigfigs;
  uint32_t snaplen;
  uint32_t linktype;
};

struct ForwardTarget {
  ForwardTarget* next;
  uint32_t address;  // IPv4, network byte order
  uint32_t port;
  sockaddr_in sockAddr;
  int socket;
};

constexpr int kVlanFilterEntries = 4097;  // VLAN numbers 0 to 4096
constexpr int kMaxPcapRecordPad = 100;

struct Config {
  uint16_t listenPort;
  uint16_t netflowCollectorPort;
  uint32_t netflowCollectorAddress;  // IPv4, network byte order
  int netflowSocket = -1;            // -1 while none is open
  uint16_t netflowUsePeerAs;
  int netflowNoScaling;
  char* captureFileName;
  FILE* captureFile;
  PcapFileHeader captureFileHeader;
  uint32_t outputMode;
  int32_t pcapRecordPad;
  uint8_t pcapPadZeros[kMaxPcapRecordPad];
  int captureByteSwapped;
  ForwardTarget* forwardTargetList;
  int vlanFilterActive;
  uint8_t vlanFilterTable[kVlanFilterEntries];
  int omitPayload;
  int listenIPv4;
  int listenIPv6;
  int listenExplicit;
  uint32_t netflowSequence;
};

extern Config config;
