// Output conversions fed from decoded samples: CSV lines, NetFlow version 5
// export and the pcap stream.
#pragma once

#include "decode/decode.h"

// -l: one FLOW line per emitted flow sample, one CNTR line per counter sample.
void writeFlowLine(const SampleRecord& r);
void writeCounterLine(const SampleRecord& r);

// -c/-d: the connected NetFlow socket and one NetFlow v5 datagram per sample.
void openNetFlowSocket();
void sendNetFlowRecord(const SampleRecord& r);

// -t: the pcap stream on standard output.
void writePcapFileHeader();
void writePcapPacket(const SampleRecord& r);
