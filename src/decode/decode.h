// The datagram decoder core: the sample record (the bounds-checked XDR
// reader is in decode/reader.h, addresses in decode/address.h).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/address.h"
#include "decode/address_text.h"
#include "decode/diagnostics.h"
#include "decode/reader.h"


constexpr size_t kTextFieldSize = 200;
// Field limits of the HTTP request record (characters kept + 1).
constexpr size_t kHttpUriSize = 255;
constexpr size_t kHttpHostSize = 32;
constexpr size_t kHttpReferrerSize = 255;
constexpr size_t kHttpUserAgentSize = 64;
constexpr size_t kHttpAuthUserSize = 32;
constexpr size_t kHttpMimeTypeSize = 32;

// Zeroes N bytes (known when compiled) in blocks of 64: a single memset of
// a few hundred bytes becomes a `rep stos`, whose start-up costs more than
// the stores themselves.
template <size_t N>
inline void zeroBytes(void* p) {
  auto* b = static_cast<unsigned char*>(p);
  for (size_t i = 0; i + 64 <= N; i += 64) std::memset(b + i, 0, 64);
  if constexpr (N % 64 != 0) std::memset(b + N / 64 * 64, 0, N % 64);
}

inline bool bytesAreZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// The groups of the sample record after the sample's own fields, one bit
// each. A record or counter block names in its row the groups it fills.
// The groups of nearly every flow sample are zeroed before every sample;
// any other only when a record that fills it came.
enum SampleGroup : uint32_t {
  kPacketGroup = 1u << 0,
  kSwitchGroup = 1u << 1,
  kRouterGroup = 1u << 2,
  kGatewayGroup = 1u << 3,
  kUserGroup = 1u << 4,
  kUrlGroup = 1u << 5,
  kMplsGroup = 1u << 6,
  kNatGroup = 1u << 7,
  kApplicationGroup = 1u << 8,
  kInterfaceCountersGroup = 1u << 9,
  kPortNameGroup = 1u << 10,
  kAllSampleGroups = (1u << 11) - 1,
  kEverySampleGroups = kPacketGroup | kSwitchGroup | kRouterGroup | kGatewayGroup,
};

// What the decode of a datagram hands to the outputs: the datagram's own
// fields, the sample's, then a group per record (or family of records)
// that fills it. Every group is plain data whose zero bytes mean "not
// sent"; names are lowerCamelCase, an abbreviation in capitals (srcIP,
// ipTTL) unless it begins the name.
struct SampleRecord {
  // The datagram header and where it came from: set once per datagram.
  struct DatagramHeader {
    Address sourceIP;  // type 1 for IPv4 senders (and capture files)
    // Microseconds since 1970 of the capture record, or of the receipt.
    int64_t timeMicros;
    // Where the decode's messages about bad input go.
    Diagnostics* diagnostics;
    Address agent;
    uint32_t agentSubId;
    uint32_t size;
    int64_t pcapTimestamp;
    uint32_t version;
    uint32_t sysUpTime;
    uint32_t sequenceNo;
  };

  // The sample's own fields (flow, counter and discarded packet samples).
  struct Sample {
    uint32_t tag;
    uint32_t sourceIdClass;
    uint32_t sourceIdIndex;
    uint32_t sequenceNo;
    uint32_t meanSkipCount;
    uint32_t samplePool;
    uint32_t dropEvents;
    uint32_t inputPortFormat;
    uint32_t outputPortFormat;
    uint32_t inputPort;
    uint32_t outputPort;
    uint32_t isDiscard;  // a discarded packet sample, with its drop reason
    uint32_t discardReason;
    uint32_t statsSamplingInterval;  // version 2/4 counter samples
    uint32_t counterBlockVersion;
  };

  // The sampled packet: the sampled header (0:1), the Ethernet, IPv4 and
  // IPv6 data records (0:2 to 0:4) and the version 2/4 packet data.
  struct Packet {
    uint32_t sampledPacketSize;
    uint32_t packetDataTag;  // version 2/4: 1 header, 2 IPv4, 3 IPv6
    uint32_t headerProtocol;
    const uint8_t* headerBytes;
    uint32_t headerLength;
    uint32_t strippedBytes;
    // sampledPacketSize is the IP length an IPv4 or IPv6 data record gave,
    // with nothing in front of it or stripped.
    uint32_t sizeIsIPLength;
    uint32_t hasIPv4Header;
    uint32_t hasIPv4Summary;
    uint32_t ipv4HeaderOffset;
    uint32_t hasIPv6Header;
    uint32_t ipv6HeaderOffset;
    uint32_t payloadOffset;
    Address srcIP;
    Address dstIP;
    uint32_t ipProtocol;
    uint32_t ipTOS;
    uint32_t ipTTL;
    uint32_t srcPort;
    uint32_t dstPort;
    uint32_t tcpFlags;
    uint32_t ipFragmentOffset;
    uint32_t udpBytes;
    uint32_t ethernetType;
    uint32_t ethernetLength;
    uint8_t srcMAC[6];
    uint8_t dstMAC[6];
    // What the flow records take from the sampled header besides the above.
    uint32_t headerVlan;      // the outermost VLAN tag's VLAN
    uint32_t vlanTagCount;    // the VLAN tags in front of the EtherType
    uint32_t mplsOffset;      // the first MPLS label stack entry
    uint32_t mplsLabelCount;  // 0: no MPLS label stack
    uint32_t ipFlags;         // IPv4 flags: reserved, DF, MF
    uint32_t fragmentId;      // IPv4 identification or IPv6 fragment header id
    uint32_t ipv6FragmentOffset;
    uint32_t hasIPv6FragmentHeader;
    uint32_t ipv6RoutingHeaderOffset;  // 0: no routing header
    uint32_t ipv6FlowLabel;
    uint32_t icmpType;  // ICMP and ICMPv6
    uint32_t icmpCode;
  };

  // The extended switch record (0:1001); the sampled header's outermost
  // VLAN tag gives inVlan too.
  struct Switch {
    uint32_t present;  // an extended switch record came
    uint32_t inVlan;
    uint32_t inPriority;
    uint32_t outVlan;
    uint32_t outPriority;
  };

  // The extended router record (0:1002).
  struct Router {
    Address nextHop;
    uint32_t srcSubnetMask;
    uint32_t dstSubnetMask;
  };

  // The extended gateway record (0:1003).
  struct Gateway {
    Address bgpNextHop;
    uint32_t myAS;
    uint32_t srcAS;
    uint32_t srcPeerAS;
    uint32_t dstASPathLength;
    const uint8_t* dstASPath;  // version 2: the flat path
    uint32_t dstPeerAS;
    uint32_t dstAS;
    uint32_t communityCount;
    const uint8_t* communities;
    uint32_t localPref;
    // The version 4/5 path as it came: segments of a type word, a count
    // and the AS numbers.
    const uint8_t* asPathSegments;
    uint32_t asPathSegmentCount;
  };

  // The extended user record (0:1004).
  struct User {
    uint32_t srcCharset;
    uint32_t dstCharset;
    char srcUser[kTextFieldSize];
    char dstUser[kTextFieldSize];
  };

  // The extended URL record (0:1005).
  struct Url {
    uint32_t direction;
    char url[kTextFieldSize];
    char host[kTextFieldSize];
  };

  // The extended MPLS record (0:1006).
  struct Mpls {
    Address nextHop;
  };

  // The extended NAT record (0:1007).
  struct Nat {
    Address src;
    Address dst;
  };

  // What the HTTP common log takes from the application records: the
  // remote address of the last socket record and the last HTTP request.
  struct Application {
    uint32_t hasSocketRemote;
    Address socketRemote;
    uint32_t hasHttpRequest;
    uint32_t httpMethod;
    uint32_t httpProtocol;  // major * 1000 + minor
    uint32_t httpStatus;
    uint64_t httpBytes;
    uint32_t httpStatusSigned;  // the current HTTP request's status is signed
    char httpUri[kHttpUriSize];
    char httpReferrer[kHttpReferrerSize];
    char httpUserAgent[kHttpUserAgentSize];
    char httpAuthUser[kHttpAuthUserSize];
  };

  // The generic interface counter block (0:1).
  struct InterfaceCounters {
    uint32_t present;  // a generic interface block came
    uint32_t ifIndex;
    uint32_t networkType;
    uint64_t ifSpeed;
    uint32_t ifDirection;
    uint32_t ifStatus;
    uint64_t ifInOctets;
    uint32_t ifInUcastPkts;
    uint32_t ifInMulticastPkts;
    uint32_t ifInBroadcastPkts;
    uint32_t ifInDiscards;
    uint32_t ifInErrors;
    uint32_t ifInUnknownProtos;
    uint64_t ifOutOctets;
    uint32_t ifOutUcastPkts;
    uint32_t ifOutMulticastPkts;
    uint32_t ifOutBroadcastPkts;
    uint32_t ifOutDiscards;
    uint32_t ifOutErrors;
    uint32_t ifPromiscuousMode;
  };

  // The last port name block (0:1005) with a name: where the name is, in
  // the datagram.
  struct PortName {
    uint32_t length;
    const uint8_t* name;
  };

  DatagramHeader datagram;
  Sample sample;
  Packet packet;
  Switch switching;
  Router router;
  Gateway gateway;
  User user;
  Url url;
  Mpls mpls;
  Nat nat;
  Application application;
  InterfaceCounters interfaceCounters;
  PortName portName;

  // The groups that the samples since the last clear may have filled.
  uint32_t groupsFilled = kAllSampleGroups;

  // A record that fills these groups begins.
  void fills(uint32_t groups) { groupsFilled |= groups; }

  // Zeroes the sample's fields, the groups of every sample and each other
  // group filled since the last clear; the others are zero already.
  void clearSample() {
    zeroGroup(sample);
    zeroGroup(packet);
    zeroGroup(switching);
    zeroGroup(router);
    zeroGroup(gateway);
    const uint32_t filled = groupsFilled;
#ifdef NDEBUG
    if (filled == 0) return;  // a flow sample of the common records only
#endif
    groupsFilled = 0;
    clearGroup(filled, kUserGroup, user);
    clearGroup(filled, kUrlGroup, url);
    clearGroup(filled, kMplsGroup, mpls);
    clearGroup(filled, kNatGroup, nat);
    clearGroup(filled, kApplicationGroup, application);
    clearGroup(filled, kInterfaceCountersGroup, interfaceCounters);
    clearGroup(filled, kPortNameGroup, portName);
  }

  // Zeroes everything, the datagram's fields too.
  void clearDatagram() {
    zeroGroup(datagram);
    clearSample();
  }

 private:
  template <typename Group>
  static void zeroGroup(Group& g) {
    zeroBytes<sizeof(Group)>(&g);
  }
  // A group that no record named since the last clear must still be zero:
  // a decoder that fills a group its row does not name fails here.
  template <typename Group>
  static void clearGroup(uint32_t filled, uint32_t group, Group& g) {
    if (filled & group) {
      zeroGroup(g);
    } else {
      assert(bytesAreZero(&g, sizeof g) && "a record filled a group its row does not name");
    }
  }
};

// Tag as "%u:%u": enterprise, then format. buf holds at least 24 bytes.
char* tagToText(uint32_t tag, char* buf);
// The same text without its NUL, at out (room for 23 bytes); returns its end.
char* writeTagText(uint32_t tag, char* out);
constexpr size_t kTagTextRoom = 23;

int hexDump(const uint8_t* bytes, int count, char* out, int capacity, int mark, int width);

