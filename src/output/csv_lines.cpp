// -l: the FLOW line of a flow sample and the CNTR line of a counter sample,
// comma-separated, built from the sample record with the put helpers.
#include "output/output.h"

namespace {

void putComma() { stdoutBuffer.putChar(','); }

void putAddress(const Address& a) {
  char text[48];
  addressToText(a, text);
  stdoutBuffer.put(text, std::strlen(text));
}

// "%d" of a 32-bit field: a value with the top bit set prints negative.
void putSigned(uint32_t v) { stdoutBuffer.putI64(static_cast<int32_t>(v)); }

// "0x%02x" / "0x%04x": at least `width` digits, more when the value is larger.
void putHexField(uint32_t v, int width) {
  stdoutBuffer.put("0x", 2);
  stdoutBuffer.putHex(v, width, false);
}

void putMac(const uint8_t* mac) {
  for (int i = 0; i < 6; ++i) stdoutBuffer.putHex(mac[i], 2, false);
}

}  // namespace

void writeFlowLine(const SampleRecord& r) {
  stdoutBuffer.put("FLOW,", 5);
  putAddress(r.agent);
  putComma();
  putSigned(r.inputPort);
  putComma();
  putSigned(r.outputPort);
  putComma();
  putMac(r.srcMAC);
  putComma();
  putMac(r.dstMAC);
  putComma();
  putHexField(r.ethernet_type, 4);
  putComma();
  putSigned(r.in_vlan);
  putComma();
  putSigned(r.out_vlan);
  putComma();
  putAddress(r.srcIP);
  putComma();
  putAddress(r.dstIP);
  putComma();
  putSigned(r.IPProtocol);
  putComma();
  putHexField(r.IPTOS, 2);
  putComma();
  putSigned(r.IPTTL);
  putComma();
  putSigned(r.srcPort);
  putComma();
  putSigned(r.dstPort);
  putComma();
  putHexField(r.TCPFlags, 2);
  putComma();
  putSigned(r.sampledPacketSize);
  putComma();
  putSigned(r.sampledPacketSize - r.ipv4HeaderOffset - r.strippedBytes);
  putComma();
  putSigned(r.meanSkipCount);
  stdoutBuffer.putChar('\n');
}

void writeCounterLine(const SampleRecord& r) {
  const uint64_t counters[] = {
      r.ifIndex,           r.networkType,        r.ifSpeed,           r.ifDirection,
      r.ifStatus,          r.ifInOctets,         r.ifInUcastPkts,     r.ifInMulticastPkts,
      r.ifInBroadcastPkts, r.ifInDiscards,       r.ifInErrors,        r.ifInUnknownProtos,
      r.ifOutOctets,       r.ifOutUcastPkts,     r.ifOutMulticastPkts, r.ifOutBroadcastPkts,
      r.ifOutDiscards,     r.ifOutErrors,        r.ifPromiscuousMode,
  };
  stdoutBuffer.put("CNTR,", 5);
  putAddress(r.agent);
  for (uint64_t v : counters) {
    putComma();
    stdoutBuffer.putU64(v);
  }
  stdoutBuffer.putChar('\n');
}
