// The sampled packet header decoder: link layers, IPv4/IPv6 and the
// TCP, UDP and ICMP fields.
#pragma once

#include "decode/decode.h"

// Sampled header record (0:1, version 2/4 packet data 1, and the rest of
// an 802.11 payload record).
void decodeSampledHeader(SampleRecord& r);

// Decoders of headerBytes/headerLen; they read nothing from the XDR reader
// and never fail.
void decodeEthernetHeader(SampleRecord& r);
void decode80211Header(SampleRecord& r);
void decodeIPv4Header(SampleRecord& r);
void decodeIPv6Header(SampleRecord& r);
void decodeTransportHeader(SampleRecord& r, const uint8_t* transport);
