// Interface-level counter blocks of the newer structures: LAG port
// statistics (0:7), pluggable optics (0:10), the OpenFlow port (0:1004)
// and the port name (0:1005).
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;

constexpr uint32_t kMacBytes = 6;
constexpr uint32_t kMacWireBytes = 8;  // the standard's mac: 6 bytes and 2 fill bytes
// The body of a LAG block whose two MACs are sent as 6 bytes each, without
// fill (Wireshark and other peers read it so); the standard's is 56.
constexpr uint32_t kLagUnpaddedBody = 52;

constexpr size_t kPortNameSize = 256;  // string<255>

constexpr CounterField kLagAggregator[] = {
    {"dot3adAggPortAttachedAggID", W::u32},
};

// dot3adAggPortState, opaque[4]: one LACP state bit set per byte, in wire
// order.
constexpr FieldKey kLagStateKeys[] = {
    "dot3adAggPortActorAdminState",
    "dot3adAggPortActorOperState",
    "dot3adAggPortPartnerAdminState",
    "dot3adAggPortPartnerOperState",
};

constexpr CounterField kLagStats[] = {
    {"dot3adAggPortStatsLACPDUsRx", W::u32},
    {"dot3adAggPortStatsMarkerPDUsRx", W::u32},
    {"dot3adAggPortStatsMarkerResponsePDUsRx", W::u32},
    {"dot3adAggPortStatsUnknownRx", W::u32},
    {"dot3adAggPortStatsIllegalRx", W::u32},
    {"dot3adAggPortStatsLACPDUsTx", W::u32},
    {"dot3adAggPortStatsMarkerPDUsTx", W::u32},
    {"dot3adAggPortStatsMarkerResponsePDUsTx", W::u32},
};

constexpr CounterField kSfpModule[] = {
    {"sfp_module_id", W::u32},
    {"sfp_module_num_lanes", W::u32},
    {"sfp_module_supply_voltage", W::u32},
    {"sfp_module_temperature", W::i32},
};

// The fields of one lane, all u32, after "sfp_lane_N_".
constexpr const char* kSfpLaneKeys[] = {
    "index",        "tx_bias_current", "tx_power",     "tx_power_min", "tx_power_max",
    "tx_wavelength", "rx_power",        "rx_power_min", "rx_power_max", "rx_wavelength",
};

constexpr CounterField kOpenFlowPort[] = {
    {"openflow_datapath_id", W::u64},
    {"openflow_port", W::u32},
};

void decodeSfpLane(Decoder& d, uint32_t lane) {
  for (const char* rest : kSfpLaneKeys) {
    uint32_t v = d.reader.u32();
    if (FieldSink* f = d.fields()) {
      ShortText key;
      f->u32(FieldKey(key.add("sfp_lane_").add(lane).add("_").add(rest).view()), v);
    }
  }
}

}  // namespace

void decodeLagPortStats(Decoder& d, uint32_t length) {
  // Decided on the length as the block check rounds it: a body that passes
  // the check at 52 bytes is the unpadded form, any other the standard one.
  if (((uint64_t{length} + 3) & ~uint64_t{3}) == kLagUnpaddedBody) {
    const uint8_t* macs = d.reader.takeBytes(2 * kMacBytes);
    d.mac("dot3adAggPortActorSystemID", macs);
    d.mac("dot3adAggPortPartnerOperSystemID", macs + kMacBytes);
  } else {
    d.mac("dot3adAggPortActorSystemID", d.reader.takeBytes(kMacWireBytes));
    d.mac("dot3adAggPortPartnerOperSystemID", d.reader.takeBytes(kMacWireBytes));
  }
  decodeFields(d, kLagAggregator);
  uint32_t state = d.reader.u32();
  for (uint32_t i = 0; i < 4; ++i) d.u32(kLagStateKeys[i], (state >> (24 - 8 * i)) & 0xFF);
  decodeFields(d, kLagStats);
}

void decodeSfpCounters(Decoder& d) {
  decodeFields(d, kSfpModule);
  uint32_t lanes = d.reader.u32();
  d.u32("sfp_lanes", lanes);
  for (uint32_t j = 0; j < lanes; ++j) decodeSfpLane(d, j);
}

void decodeOpenFlowPort(Decoder& d) { decodeFields(d, kOpenFlowPort); }

// The name is kept where it lies in the datagram, for the outputs that
// name interfaces; an empty one names nothing.
void decodePortName(Decoder& d) {
  SampleRecord& r = d.record;
  const uint8_t* at = d.reader.position();
  char name[kPortNameSize];
  decodeString(d, "port_name", name, sizeof name);
  uint32_t length = loadBigEndian32(at);
  if (length == 0) return;
  r.portName.name = at + 4;
  r.portName.length = length < kPortNameSize - 1 ? length : static_cast<uint32_t>(kPortNameSize - 1);
}
