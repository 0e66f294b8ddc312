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

// Application records: 0:2100, 0:2101, 0:2200, 0:2201, 4300:5.
void decodeSocketIPv4(Decoder& d);
void decodeSocketIPv6(Decoder& d);
void decodeMemcacheOperation(Decoder& d);
void decodeHttpRequest(Decoder& d);
void decodeAppTransaction(Decoder& d);

// URL encoding of a memcache key: letters and digits unchanged, white
// space as "+", every other byte as "%HH". Returns out, or a fixed
// message when capacity is below 3 * strlen(in) + 1 (out untouched).
const char* URLEncode(const char* in, char* out, size_t capacity);
