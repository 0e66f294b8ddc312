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

// What belongs to the datagram: cleared once per datagram.
struct DatagramPart {
  Address datagramSourceIP;  // type 1 for IPv4 senders (and capture files)
  // Microseconds since 1970 of the capture record, or of the receipt.
  int64_t timeMicros;
  // Where the decode's messages about bad input go.
  Diagnostics* diagnostics;
  Address agent;
  uint32_t agentSubId;
  uint32_t datagramSize;
  int64_t pcapTimestamp;
  uint32_t datagramVersion;
  uint32_t sysUpTime;
  uint32_t packetSequenceNo;
};

// What one sample and its records fill: cleared at the start of every
// sample, so that no value of one sample reaches the output of the next.
struct SamplePart {
  uint32_t sampleType_tag;
  uint32_t sourceIdClass;
  uint32_t sourceIdIndex;

  // generic interface counters (filled by counter samples only)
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

  uint32_t sampledPacketSize;
  uint32_t sampleSequenceNo;
  uint32_t meanSkipCount;
  uint32_t samplePool;
  uint32_t dropEvents;
  uint32_t packet_data_tag;
  uint32_t headerProtocol;
  const uint8_t* headerBytes;
  uint32_t headerLen;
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
  uint32_t IPProtocol;
  uint32_t IPTOS;
  uint32_t IPTTL;
  uint32_t srcPort;
  uint32_t dstPort;
  uint32_t TCPFlags;
  uint32_t IPFragmentOffset;
  uint32_t UDPBytes;
  uint32_t inputPortFormat;
  uint32_t outputPortFormat;
  uint32_t inputPort;
  uint32_t outputPort;
  uint32_t ethernet_type;
  uint32_t ethernet_len;
  uint8_t srcMAC[6];
  uint8_t dstMAC[6];
  uint32_t in_vlan;
  uint32_t in_priority;
  uint32_t out_vlan;
  uint32_t out_priority;
  uint32_t extendedRecordCount;
  Address nextHop;
  uint32_t srcSubnetMask;
  uint32_t dstSubnetMask;
  Address bgp_nexthop;
  uint32_t my_as;
  uint32_t src_as;
  uint32_t src_peer_as;
  uint32_t dst_as_path_len;
  const uint8_t* dst_as_path;
  uint32_t dst_peer_as;
  uint32_t dst_as;
  uint32_t communityCount;
  const uint8_t* BGP_communities;
  uint32_t BGP_localpref;
  // The version 4/5 gateway's AS path as it came: segments of a type word,
  // a count and the AS numbers (dst_as_path is the flat path of version 2).
  const uint8_t* asPathSegments;
  uint32_t asPathSegmentCount;
  uint32_t hasExtendedSwitch;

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

  // From here to the strings: what the rarer records and samples fill
  // (user, URL, MPLS, NAT, 802.11 aggregation, application records,
  // counter and discard samples).
  uint32_t src_user_charset;
  uint32_t dst_user_charset;
  uint32_t url_direction;
  Address mpls_nexthop;
  Address nat_src;
  Address nat_dst;
  uint32_t statsSamplingInterval;
  uint32_t counterBlockVersion;
  uint32_t inAggregation;  // inside an 802.11 aggregation record

  // What the HTTP common log takes from the application records: the
  // remote address of the last socket record and the last HTTP request.
  uint32_t hasSocketRemote;
  Address socketRemote;
  uint32_t hasHttpRequest;
  uint32_t httpMethod;
  uint32_t httpProtocol;  // major * 1000 + minor
  uint32_t httpStatus;
  uint64_t httpBytes;
  uint32_t httpStatusSigned;  // the current HTTP request's status is signed

  // A discarded packet sample: set by its decoder, with the drop reason.
  uint32_t isDiscard;
  uint32_t discardReason;

  // A counter sample's generic interface block and the last port name
  // block (0:1005) with a name: where the name is, in the datagram.
  uint32_t hasGenericInterface;
  uint32_t portNameLength;
  const uint8_t* portName;

  // The strings come last: clearing a sample zeroes what lies in front of
  // them and empties them, without zeroing their bytes every sample.
  char src_user[kTextFieldSize];
  char dst_user[kTextFieldSize];
  char url[kTextFieldSize];
  char host[kTextFieldSize];
  char httpUri[kHttpUriSize];
  char httpReferrer[kHttpReferrerSize];
  char httpUserAgent[kHttpUserAgentSize];
  char httpAuthUser[kHttpAuthUserSize];
};

// Zeroes N bytes (known when compiled) in blocks of 64: a single memset of
// a few hundred bytes becomes a `rep stos`, whose start-up costs more than
// the stores themselves.
template <size_t N>
inline void zeroBytes(void* p) {
  auto* b = static_cast<unsigned char*>(p);
  for (size_t i = 0; i + 64 <= N; i += 64) std::memset(b + i, 0, 64);
  if constexpr (N % 64 != 0) std::memset(b + N / 64 * 64, 0, N % 64);
}

inline bool bytesAreZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The parts of the sample part that most samples leave alone: a sample
// or record that may fill one marks it, and it is cleared only then.
constexpr uint32_t kInterfaceCountersPart = 1;  // ifIndex to ifPromiscuousMode
constexpr uint32_t kRareRecordsPart = 2;        // src_user_charset to the strings
constexpr uint32_t kAllSampleParts = kInterfaceCountersPart | kRareRecordsPart;

struct SampleRecord : DatagramPart, SamplePart {
  // The parts that the samples since the last clear may have filled.
  uint32_t partsFilled = kAllSampleParts;

  void markFilled(uint32_t parts) { partsFilled |= parts; }

  // Zeroes the sample part and empties its strings; a part that no sample
  // since the last clear has filled is zero already and is left alone.
  void clearSample() {
    constexpr size_t countersStart = offsetof(SamplePart, ifIndex);
    constexpr size_t countersEnd = offsetof(SamplePart, sampledPacketSize);
    constexpr size_t rareStart = offsetof(SamplePart, src_user_charset);
    constexpr size_t rareEnd = offsetof(SamplePart, src_user);
    SamplePart& s = *this;
    auto* b = reinterpret_cast<unsigned char*>(&s);
    assert((partsFilled & kInterfaceCountersPart) || bytesAreZero(b + countersStart, countersEnd - countersStart));
    assert((partsFilled & kRareRecordsPart) || bytesAreZero(b + rareStart, rareEnd - rareStart));
    zeroBytes<countersStart>(b);
    if (partsFilled & kInterfaceCountersPart) zeroBytes<countersEnd - countersStart>(b + countersStart);
    zeroBytes<rareStart - countersEnd>(b + countersEnd);
    if (partsFilled & kRareRecordsPart) zeroBytes<rareEnd - rareStart>(b + rareStart);
    partsFilled = 0;
    s.src_user[0] = s.dst_user[0] = s.url[0] = s.host[0] = '\0';
    s.httpUri[0] = s.httpReferrer[0] = s.httpUserAgent[0] = s.httpAuthUser[0] = '\0';
  }
};

// Tag as "%u:%u": enterprise, then format. buf holds at least 24 bytes.
char* tagToText(uint32_t tag, char* buf);
// The same text without its NUL, at out (room for 23 bytes); returns its end.
char* writeTagText(uint32_t tag, char* out);
constexpr size_t kTagTextRoom = 23;

int hexDump(const uint8_t* bytes, int count, char* out, int capacity, int mark, int width);

