// The flow record decoders. Each reads one record body from the reader's
// position, hands its fields to the field-level output and stores what the
// sample-level outputs need.
#pragma once

#include "decode/decoder.h"

// Packet summaries: 0:2, 0:3, 0:4 (version 2/4 packet data 2 and 3).
void decodeEthernetData(Decoder& d);
void decodeIPv4Data(Decoder& d);
void decodeIPv6Data(Decoder& d);

// Switching and routing: 0:1001 to 0:1007 (version 2/4 extended 1 to 5).
void decodeExtendedSwitch(Decoder& d);
void decodeExtendedRouter(Decoder& d);
void decodeExtendedGateway(Decoder& d);
void decodeExtendedGatewayV2(Decoder& d);
void decodeExtendedUser(Decoder& d);
void decodeExtendedUrl(Decoder& d);
void decodeExtendedMpls(Decoder& d);
void decodeExtendedNat(Decoder& d);

// Tunnels and wireless: 0:1008 to 0:1015.
void decodeMplsTunnel(Decoder& d);
void decodeMplsVc(Decoder& d);
void decodeMplsFtn(Decoder& d);
void decodeMplsLdpFec(Decoder& d);
void decodeVlanTunnel(Decoder& d);
void decode80211Payload(Decoder& d);
void decode80211Rx(Decoder& d);
void decode80211Tx(Decoder& d);
void decode80211Aggregation(Decoder& d);

// Drops and transit delay: 0:1036 to 0:1042.
void decodeEgressQueue(Decoder& d);
void decodeExtendedAcl(Decoder& d);
void decodeExtendedFunction(Decoder& d);
void decodeExtendedTransit(Decoder& d);
void decodeExtendedQueue(Decoder& d);
void decodeHwTrap(Decoder& d);
void decodeLinuxDropReason(Decoder& d);

// Application records: 0:2100, 0:2101, 0:2200, 0:2201, 4300:5.
void decodeSocketIPv4(Decoder& d);
void decodeSocketIPv6(Decoder& d);
void decodeMemcacheOperation(Decoder& d);
void decodeHttpRequest(Decoder& d);
void decodeAppTransaction(Decoder& d);
// Current HTTP, proxy, application and TCP info records: 0:2206, 0:2207,
// 0:2102, 0:2103, 0:2202 to 0:2205, 0:2209.
void decodeHttpRequestCurrent(Decoder& d);
void decodeProxyRequest(Decoder& d);
void decodeProxySocketIPv4(Decoder& d);
void decodeProxySocketIPv6(Decoder& d);
void decodeAppOperation(Decoder& d);
void decodeAppParentContext(Decoder& d);
void decodeAppInitiator(Decoder& d);
void decodeAppTarget(Decoder& d);
void decodeTcpInfo(Decoder& d);
// NAT ports, tunnel headers, decapsulation offsets and VNIs: 0:1020 to
// 0:1030 (print only).
void decodeNatPort(Decoder& d);
void decodeL2TunnelEgress(Decoder& d);
void decodeL2TunnelIngress(Decoder& d);
void decodeIPv4TunnelEgress(Decoder& d);
void decodeIPv4TunnelIngress(Decoder& d);
void decodeIPv6TunnelEgress(Decoder& d);
void decodeIPv6TunnelIngress(Decoder& d);
void decodeDecapsulateEgress(Decoder& d);
void decodeDecapsulateIngress(Decoder& d);
void decodeVniEgress(Decoder& d);
void decodeVniIngress(Decoder& d);

// URL encoding of a memcache key: letters and digits unchanged, white
// space as "+", every other byte as "%HH". Returns out, or a fixed
// message when capacity is below 3 * strlen(in) + 1 (out untouched).
const char* URLEncode(const char* in, char* out, size_t capacity);
