// The sampled packet header decoder: link layers, IPv4/IPv6 and the
// TCP, UDP and ICMP fields.
#pragma once

#include "decode/decoder.h"

// Sampled header record (0:1, version 2/4 packet data 1, and the rest of
// an 802.11 payload record).
void decodeSampledHeader(Decoder& d);

// Decoders of headerBytes/headerLen; they read nothing from the XDR reader
// and never fail.
void decodeEthernetHeader(Decoder& d);
void decode80211Header(Decoder& d);
void decodeIPv4Header(Decoder& d);
void decodeIPv6Header(Decoder& d);
void decodeTransportHeader(Decoder& d, const uint8_t* transport);
