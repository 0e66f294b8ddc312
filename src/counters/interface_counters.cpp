// Interface and radio counter blocks (tags 0:1 to 0:6, 0:1001, 0:1002);
// the first five also make up the version 2/4 counter samples.
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;
using S = SampleRecord::InterfaceCounters;

// Every field is kept for the CNTR line.
constexpr CounterField kGenericInterface[] = {
    {"ifIndex", &S::ifIndex},
    {"networkType", &S::networkType},
    {"ifSpeed", &S::ifSpeed},
    {"ifDirection", &S::ifDirection},
    {"ifStatus", &S::ifStatus},
    {"ifInOctets", &S::ifInOctets},
    {"ifInUcastPkts", &S::ifInUcastPkts},
    {"ifInMulticastPkts", &S::ifInMulticastPkts},
    {"ifInBroadcastPkts", &S::ifInBroadcastPkts},
    {"ifInDiscards", &S::ifInDiscards},
    {"ifInErrors", &S::ifInErrors},
    {"ifInUnknownProtos", &S::ifInUnknownProtos},
    {"ifOutOctets", &S::ifOutOctets},
    {"ifOutUcastPkts", &S::ifOutUcastPkts},
    {"ifOutMulticastPkts", &S::ifOutMulticastPkts},
    {"ifOutBroadcastPkts", &S::ifOutBroadcastPkts},
    {"ifOutDiscards", &S::ifOutDiscards},
    {"ifOutErrors", &S::ifOutErrors},
    {"ifPromiscuousMode", &S::ifPromiscuousMode},
};

// Thirteen u32 fields, 52 bytes on the wire. No names are sent, so a row's place in the table
// alone decides which bytes it gets: swap or drop a row and values come out under the wrong keys.
// Rows here give a width where the table above gives a record member, so they name no place to
// keep the value.
constexpr CounterField kEthernet[] = {
    {"dot3StatsAlignmentErrors", W::u32},
    {"dot3StatsFCSErrors", W::u32},
    {"dot3StatsSingleCollisionFrames", W::u32},
    {"dot3StatsMultipleCollisionFrames", W::u32},
    {"dot3StatsSQETestErrors", W::u32},
    {"dot3StatsDeferredTransmissions", W::u32},
    {"dot3StatsLateCollisions", W::u32},
    {"dot3StatsExcessiveCollisions", W::u32},
    {"dot3StatsInternalMacTransmitErrors", W::u32},
    {"dot3StatsCarrierSenseErrors", W::u32},
    {"dot3StatsFrameTooLongs", W::u32},
    {"dot3StatsInternalMacReceiveErrors", W::u32},
    {"dot3StatsSymbolErrors", W::u32},
};

// Eighteen u32 fields, 72 bytes, in wire order.
constexpr CounterField kTokenRing[] = {
    {"dot5StatsLineErrors", W::u32},
    {"dot5StatsBurstErrors", W::u32},
    {"dot5StatsACErrors", W::u32},
    {"dot5StatsAbortTransErrors", W::u32},
    {"dot5StatsInternalErrors", W::u32},
    {"dot5StatsLostFrameErrors", W::u32},
    {"dot5StatsReceiveCongestions", W::u32},
    {"dot5StatsFrameCopiedErrors", W::u32},
    {"dot5StatsTokenErrors", W::u32},
    {"dot5StatsSoftErrors", W::u32},
    {"dot5StatsHardErrors", W::u32},
    {"dot5StatsSignalLoss", W::u32},
    {"dot5StatsTransmitBeacons", W::u32},
    {"dot5StatsRecoverys", W::u32},
    {"dot5StatsLobeWires", W::u32},
    {"dot5StatsRemoves", W::u32},
    {"dot5StatsSingles", W::u32},
    {"dot5StatsFreqErrors", W::u32},
};

// Widths are mixed and the wire format has no alignment padding, so one wrong width moves every
// later field. The first u64 starts at offset 4, the next frame count at 12 and its octets at 16;
// eight u32 and six u64 make 80 bytes.
constexpr CounterField kVg[] = {
    {"dot12InHighPriorityFrames", W::u32},
    {"dot12InHighPriorityOctets", W::u64},
    {"dot12InNormPriorityFrames", W::u32},
    {"dot12InNormPriorityOctets", W::u64},
    {"dot12InIPMErrors", W::u32},
    {"dot12InOversizeFrameErrors", W::u32},
    {"dot12InDataErrors", W::u32},
    {"dot12InNullAddressedFrames", W::u32},
    {"dot12OutHighPriorityFrames", W::u32},
    {"dot12OutHighPriorityOctets", W::u64},
    {"dot12TransitionIntoTrainings", W::u32},
    {"dot12HCInHighPriorityOctets", W::u64},
    {"dot12HCInNormPriorityOctets", W::u64},
    {"dot12HCOutHighPriorityOctets", W::u64},
};

// Only the octets are 64 bits wide: they start at offset 4, which puts ucastPkts at 12 and the end
// of the block at 28.
constexpr CounterField kVlan[] = {
    {"in_vlan", W::u32},
    {"octets", W::u64},
    {"ucastPkts", W::u32},
    {"multicastPkts", W::u32},
    {"broadcastPkts", W::u32},
    {"discards", W::u32},
};

// Twenty u32 fields, 80 bytes. That is also the size of the kVg block, so a length cannot tell the
// two apart; the choice must come from the tag.
constexpr CounterField k80211[] = {
    {"dot11TransmittedFragmentCount", W::u32},
    {"dot11MulticastTransmittedFrameCount", W::u32},
    {"dot11FailedCount", W::u32},
    {"dot11RetryCount", W::u32},
    {"dot11MultipleRetryCount", W::u32},
    {"dot11FrameDuplicateCount", W::u32},
    {"dot11RTSSuccessCount", W::u32},
    {"dot11RTSFailureCount", W::u32},
    {"dot11ACKFailureCount", W::u32},
    {"dot11ReceivedFragmentCount", W::u32},
    {"dot11MulticastReceivedFrameCount", W::u32},
    {"dot11FCSErrorCount", W::u32},
    {"dot11TransmittedFrameCount", W::u32},
    {"dot11WEPUndecryptableCount", W::u32},
    {"dot11QoSDiscardedFragmentCount", W::u32},
    {"dot11AssociatedStationCount", W::u32},
    {"dot11QoSCFPollsReceivedCount", W::u32},
    {"dot11QoSCFPollsUnusedCount", W::u32},
    {"dot11QoSCFPollsUnusableCount", W::u32},
    {"dot11QoSCFPollsLostCount", W::u32},
};

// The three loads have a width kind of their own because the standard sends a percentage as a
// 4-byte integer in hundredths of a percent, not as a plain count: 1250 stands for 12.5%. The
// memory sizes follow at offsets 12 and 20.
constexpr CounterField kProcessor[] = {
    {"5s_cpu", W::percentage},
    {"1m_cpu", W::percentage},
    {"5m_cpu", W::percentage},
    {"total_memory_bytes", W::u64},
    {"free_memory_bytes", W::u64},
};

// Three u32 fields, 12 bytes. They are running times, so a channel load comes from the differences
// between two samples, not from one block.
constexpr CounterField kRadio[] = {
    {"radio_elapsed_time", W::u32},
    {"radio_on_channel_time", W::u32},
    {"radio_on_channel_busy_time", W::u32},
};

}  // namespace

// Unlike the other decoders here, this one fills r.interfaceCounters through the member pointers
// of its table, so the values outlast the call for later use within the sample.
void decodeGenericInterfaceCounters(Decoder& d) {
  decodeFields(d, kGenericInterface);
  // Set only after the fields are read: if the read is abandoned by an exception, this line is not
  // reached and a half-filled group is not marked as present.
  d.record.interfaceCounters.present = 1;
}
// This and the decoders below take no length: each asks for its whole table, whatever size the
// block was announced with, so a check against that size has to happen outside them.
void decodeEthernetCounters(Decoder& d) { decodeFields(d, kEthernet); }
void decodeTokenRingCounters(Decoder& d) { decodeFields(d, kTokenRing); }
void decodeVgCounters(Decoder& d) { decodeFields(d, kVg); }
void decodeVlanCounters(Decoder& d) { decodeFields(d, kVlan); }
void decode80211Counters(Decoder& d) { decodeFields(d, k80211); }
void decodeProcessorCounters(Decoder& d) { decodeFields(d, kProcessor); }
void decodeRadioCounters(Decoder& d) { decodeFields(d, kRadio); }
