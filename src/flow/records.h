// The flow record decoders. Each reads one record body from the reader's
// position, prints its lines and stores what the outputs need.
#pragma once

#include "decode/decode.h"

// Packet summaries: 0:2, 0:3, 0:4 (version 2/4 packet data 2 and 3).
void decodeEthernetData(SampleRecord& r);
void decodeIPv4Data(SampleRecord& r);
void decodeIPv6Data(SampleRecord& r);

// Switching and routing: 0:1001 to 0:1007 (version 2/4 extended 1 to 5).
void decodeExtendedSwitch(SampleRecord& r);
void decodeExtendedRouter(SampleRecord& r);
void decodeExtendedGateway(SampleRecord& r);
void decodeExtendedGatewayV2(SampleRecord& r);
void decodeExtendedUser(SampleRecord& r);
void decodeExtendedUrl(SampleRecord& r);
void decodeExtendedMpls(SampleRecord& r);
void decodeExtendedNat(SampleRecord& r);

// Tunnels and wireless: 0:1008 to 0:1015.
void decodeMplsTunnel(SampleRecord& r);
void decodeMplsVc(SampleRecord& r);
void decodeMplsFtn(SampleRecord& r);
void decodeMplsLdpFec(SampleRecord& r);
void decodeVlanTunnel(SampleRecord& r);
void decode80211Payload(SampleRecord& r);
void decode80211Rx(SampleRecord& r);
void decode80211Tx(SampleRecord& r);

// Application records: 0:2100, 0:2101, 0:2200, 0:2201, 4300:5.
void decodeSocketIPv4(SampleRecord& r);
void decodeSocketIPv6(SampleRecord& r);
void decodeMemcacheOperation(SampleRecord& r);
void decodeHttpRequest(SampleRecord& r);
void decodeAppTransaction(SampleRecord& r);

// HTTP common log state (output mode 5): reset at the start of every
// version 5 flow sample, written at its end when an HTTP request record of
// the sample built a line.
void resetHttpLogState();
void writeHttpLogLine();
