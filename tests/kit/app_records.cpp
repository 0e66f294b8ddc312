/*
 * Builds the bodies of single flow records and runs one record decoder over such a body. The
 * builders append fields in wire order and add no tag or record length, so a body starts at its
 * first field. runRecordDecoder points a fresh in-process decoder straight at that body and
 * collects what it printed, how far it read and how it ended. maskLogTime makes output that
 * carries a time comparable between runs.
 */
#include "kit/app_records.h"

#include <vector>

#include "kit/in_process.h"

Xdr mplsNamedBody(const std::string& name, uint32_t first) { return Xdr().str(name).u32(first); }
Xdr mplsNamedBody(const std::string& name, uint32_t first, uint32_t second) {
  return Xdr().str(name).u32(first).u32(second);
}

Xdr vlanTunnelBody(const std::vector<uint32_t>& tags) {
  Xdr x;
  // The count comes from the list: {100, 200} gives the words 2, 100, 200, and an empty list gives
  // the single word 0.
  x.u32(static_cast<uint32_t>(tags.size()));
  for (uint32_t t : tags) x.u32(t);
  return x;
}

Xdr radio80211RxBody(const Radio80211Rx& rx) {
  Xdr x;
  x.str(rx.ssid).bytes(rx.bssid.data(), rx.bssid.size());
  x.u32(rx.version).u32(rx.channel).u64(rx.speed).u32(rx.rsni).u32(rx.rcpi).u32(rx.packetMicros);
  return x;
}

Xdr radio80211TxBody(const Radio80211Tx& tx) {
  Xdr x;
  x.str(tx.ssid).bytes(tx.bssid.data(), tx.bssid.size());
  x.u32(tx.version).u32(tx.transmissions).u32(tx.packetMicros).u32(tx.retransMicros);
  x.u32(tx.channel).u64(tx.speed).u32(tx.powerMilliwatts);
  return x;
}

Xdr socket4Body(uint32_t protocol, std::array<uint8_t, 4> local, std::array<uint8_t, 4> remote,
                uint32_t localPort, uint32_t remotePort) {
  Xdr x;
  // The addresses go in raw with no length word, so the body is 5 * 4 = 20 bytes.
  x.u32(protocol).raw(local.data(), 4).raw(remote.data(), 4).u32(localPort).u32(remotePort);
  return x;
}

Xdr socket6Body(uint32_t protocol, std::array<uint8_t, 16> local, std::array<uint8_t, 16> remote,
                uint32_t localPort, uint32_t remotePort) {
  Xdr x;
  x.u32(protocol).raw(local.data(), 16).raw(remote.data(), 16).u32(localPort).u32(remotePort);
  return x;
}

Xdr memcacheBody(const MemcacheOp& op) {
  Xdr x;
  x.u32(op.protocol).u32(op.command).str(op.key);
  x.u32(op.keys).u32(op.valueBytes).u32(op.durationMicros).u32(op.status);
  return x;
}

Xdr appTransactionBody(const AppTransaction& t) {
  Xdr x;
  x.u32(t.type).u32(t.depth).str(t.pool).str(t.transaction).str(t.operation).str(t.status);
  x.u64(t.durationMicros);
  return x;
}

Xdr httpRequestBody(const HttpRequest& h) {
  Xdr x;
  x.u32(h.method).u32(h.protocol).str(h.uri).str(h.host).str(h.referrer).str(h.userAgent);
  x.str(h.authUser).str(h.mimeType).u64(h.bytes).u32(h.durationMicros).u32(h.status);
  return x;
}

Xdr httpRequestCurrentBody(const HttpRequestCurrent& h) {
  Xdr x;
  x.u32(h.method).u32(h.protocol).str(h.uri).str(h.host).str(h.referrer).str(h.userAgent).str(h.xff);
  x.str(h.authUser).str(h.mimeType).u64(h.requestBytes).u64(h.responseBytes).u32(h.durationMicros);
  // The cast keeps the bit pattern of a negative status: -1 goes out as 0xFFFFFFFF.
  x.u32(static_cast<uint32_t>(h.status));
  return x;
}

Xdr appOperationBody(const AppOperation& op) {
  Xdr x;
  x.str(op.application).str(op.operation).str(op.attributes).str(op.statusDescr);
  x.u64(op.requestBytes).u64(op.responseBytes).u32(op.durationMicros).u32(op.status);
  return x;
}

RecordRun runRecordDecoder(RecordDecoder decoder, const Xdr& body, OutputMode outputMode) {
  // The reader gets a pointer into this vector, so it must stay alive and unchanged until the
  // decoder returns.
  std::vector<uint8_t> bytes = body.data();
  InProcessDecoder in(outputMode);
  SampleRecord& r = in.record();
  // Clears the record in place, so it has to come before the datagram fields set below.
  r = SampleRecord{};
  r.datagram.size = static_cast<uint32_t>(bytes.size());
  in.reader().reset(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // No datagram header is parsed here, so the version must be set by hand.
  r.datagram.version = 5;

  RecordRun run;
  // Only DecodeAbort is caught; other exceptions reach the caller. Output and offset are read
  // after either ending, so an aborted run still shows its partial output.
  try {
    decoder(in.decoder());
  } catch (const DecodeAbort& abort) {
    run.abortCode = abort.code;
  }
  run.out = in.out();
  run.consumed = in.reader().offset();
  run.srcIP = r.packet.srcIP;
  run.dstIP = r.packet.dstIP;
  return run;
}

std::string maskLogTime(const std::string& text) {
  std::string masked;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    size_t open = line.find('[');
    // The search starts at the "[", so a "]" before it is ignored: in "x] [1]" open is 3 and close
    // is 5.
    size_t close = open == std::string::npos ? open : line.find(']', open);
    if (close != std::string::npos) line.replace(open + 1, close - open - 1, "<time>");
    masked += line;
    // A last line without a newline stays without one.
    if (lineEnd < text.size()) masked += '\n';
    lineStart = lineEnd + 1;
  }
  return masked;
}
