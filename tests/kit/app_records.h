// Test kit: bodies of the tunnel, wireless and application flow records,
// and a runner that feeds one record body to its decoder in-process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "kit/xdr.h"

constexpr uint32_t kTagMplsTunnel = 1008;
constexpr uint32_t kTagMplsVc = 1009;
constexpr uint32_t kTagMplsFtn = 1010;
constexpr uint32_t kTagMplsLdpFec = 1011;
constexpr uint32_t kTagVlanTunnel = 1012;
constexpr uint32_t kTag80211Payload = 1013;
constexpr uint32_t kTag80211Rx = 1014;
constexpr uint32_t kTag80211Tx = 1015;
constexpr uint32_t kTagSocketIPv4 = 2100;
constexpr uint32_t kTagSocketIPv6 = 2101;
constexpr uint32_t kTagMemcache = 2200;
constexpr uint32_t kTagHttpRequest = 2201;
constexpr uint32_t kTagAppTransaction = sflowTag(4300, 5);

// MPLS tunnel, VC and FTN: a name and one or two words.
Xdr mplsNamedBody(const std::string& name, uint32_t first);
Xdr mplsNamedBody(const std::string& name, uint32_t first, uint32_t second);
// A count and the 802.1Q tag words.
Xdr vlanTunnelBody(const std::vector<uint32_t>& tags);

struct Radio80211Rx {
  std::string ssid;
  std::array<uint8_t, 6> bssid{};
  uint32_t version = 0;
  uint32_t channel = 0;
  uint64_t speed = 0;
  uint32_t rsni = 0;
  uint32_t rcpi = 0;
  uint32_t packetMicros = 0;
};
Xdr radio80211RxBody(const Radio80211Rx& rx);

struct Radio80211Tx {
  std::string ssid;
  std::array<uint8_t, 6> bssid{};
  uint32_t version = 0;
  uint32_t transmissions = 0;
  uint32_t packetMicros = 0;
  uint32_t retransMicros = 0;
  uint32_t channel = 0;
  uint64_t speed = 0;
  uint32_t powerMilliwatts = 0;
};
Xdr radio80211TxBody(const Radio80211Tx& tx);

Xdr socket4Body(uint32_t protocol, std::array<uint8_t, 4> local, std::array<uint8_t, 4> remote,
                uint32_t localPort, uint32_t remotePort);
Xdr socket6Body(uint32_t protocol, std::array<uint8_t, 16> local, std::array<uint8_t, 16> remote,
                uint32_t localPort, uint32_t remotePort);

struct MemcacheOp {
  uint32_t protocol = 0;
  uint32_t command = 0;
  std::string key;
  uint32_t keys = 0;
  uint32_t valueBytes = 0;
  uint32_t durationMicros = 0;
  uint32_t status = 0;
};
Xdr memcacheBody(const MemcacheOp& op);

struct AppTransaction {
  uint32_t type = 0;
  uint32_t depth = 0;
  std::string pool, transaction, operation, status;
  uint64_t durationMicros = 0;
};
Xdr appTransactionBody(const AppTransaction& t);

struct HttpRequest {
  uint32_t method = 2;
  uint32_t protocol = 1001;
  std::string uri, host, referrer, userAgent, authUser, mimeType;
  uint64_t bytes = 0;
  uint32_t durationMicros = 0;
  uint32_t status = 200;
};
Xdr httpRequestBody(const HttpRequest& h);

constexpr uint32_t kTagHttpRequestCurrent = 2206;
constexpr uint32_t kTagProxyRequest = 2207;
constexpr uint32_t kTagProxySocketIPv4 = 2102;
constexpr uint32_t kTagProxySocketIPv6 = 2103;
constexpr uint32_t kTagTcpInfo = 2209;
constexpr uint32_t kTagAppOperation = 2202;
constexpr uint32_t kTagAppParentContext = 2203;
constexpr uint32_t kTagAppInitiator = 2204;
constexpr uint32_t kTagAppTarget = 2205;

// The current HTTP request (0:2206): the deprecated one's fields plus
// X-Forwarded-For, the request bytes and a signed status.
struct HttpRequestCurrent {
  uint32_t method = 2;
  uint32_t protocol = 1001;
  std::string uri, host, referrer, userAgent, xff, authUser, mimeType;
  uint64_t requestBytes = 0;
  uint64_t responseBytes = 0;
  uint32_t durationMicros = 0;
  int32_t status = 200;
};
Xdr httpRequestCurrentBody(const HttpRequestCurrent& h);

struct AppOperation {
  std::string application, operation, attributes, statusDescr;
  uint64_t requestBytes = 0;
  uint64_t responseBytes = 0;
  uint32_t durationMicros = 0;
  uint32_t status = 0;
};
Xdr appOperationBody(const AppOperation& op);

// One record body decoded by `decoder` over a datagram that holds only
// that body, with the output of the mode's outputs captured.
using RecordDecoder = void (*)(Decoder&);
struct RecordRun {
  std::string out;
  int abortCode = 0;    // the recovery code if the decoder abandoned the datagram
  size_t consumed = 0;  // bytes the reader moved
  Address srcIP{};
  Address dstIP{};
};
RecordRun runRecordDecoder(RecordDecoder decoder, const Xdr& body, OutputMode outputMode = kOutputText);

// Replaces the time between the first "[" and "]" of every line with "<time>".
std::string maskLogTime(const std::string& text);
