// Host counter blocks of the MIB-2 IP, ICMP, TCP and UDP groups (tags
// 0:2007 to 0:2010); the keys are the RFC 1213 object names.
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;

// Nineteen u32 fields, 76 bytes, read left to right and then down, so reflowing the rows is
// harmless but reordering entries is not. Not all are counters: ipForwarding, ipDefaultTTL and
// ipReasmTimeout are settings, for which a difference between two samples means nothing.
constexpr CounterField kMib2Ip[] = {
    {"ipForwarding", W::u32},      {"ipDefaultTTL", W::u32},    {"ipInReceives", W::u32},
    {"ipInHdrErrors", W::u32},     {"ipInAddrErrors", W::u32},  {"ipForwDatagrams", W::u32},
    {"ipInUnknownProtos", W::u32}, {"ipInDiscards", W::u32},    {"ipInDelivers", W::u32},
    {"ipOutRequests", W::u32},     {"ipOutDiscards", W::u32},   {"ipOutNoRoutes", W::u32},
    {"ipReasmTimeout", W::u32},    {"ipReasmReqds", W::u32},    {"ipReasmOKs", W::u32},
    {"ipReasmFails", W::u32},      {"ipFragOKs", W::u32},       {"ipFragFails", W::u32},
    {"ipFragCreates", W::u32},
};

// The standard has no icmpInTimestampReps.
constexpr CounterField kMib2Icmp[] = {
    {"icmpInMsgs", W::u32},           {"icmpInErrors", W::u32},         {"icmpInDestUnreachs", W::u32},
    {"icmpInTimeExcds", W::u32},      {"icmpInParamProbs", W::u32},     {"icmpInSrcQuenchs", W::u32},
    {"icmpInRedirects", W::u32},      {"icmpInEchos", W::u32},          {"icmpInEchoReps", W::u32},
    {"icmpInTimestamps", W::u32},     {"icmpInAddrMasks", W::u32},      {"icmpInAddrMaskReps", W::u32},
    {"icmpOutMsgs", W::u32},          {"icmpOutErrors", W::u32},        {"icmpOutDestUnreachs", W::u32},
    {"icmpOutTimeExcds", W::u32},     {"icmpOutParamProbs", W::u32},    {"icmpOutSrcQuenchs", W::u32},
    {"icmpOutRedirects", W::u32},     {"icmpOutEchos", W::u32},         {"icmpOutEchoReps", W::u32},
    {"icmpOutTimestamps", W::u32},    {"icmpOutTimestampReps", W::u32}, {"icmpOutAddrMasks", W::u32},
    {"icmpOutAddrMaskReps", W::u32},
};

// tcpMaxConn is unsigned on the wire: the MIB's -1 prints as 4294967295.
constexpr CounterField kMib2Tcp[] = {
    {"tcpRtoAlgorithm", W::u32}, {"tcpRtoMin", W::u32},      {"tcpRtoMax", W::u32},
    {"tcpMaxConn", W::u32},      {"tcpActiveOpens", W::u32}, {"tcpPassiveOpens", W::u32},
    {"tcpAttemptFails", W::u32}, {"tcpEstabResets", W::u32}, {"tcpCurrEstab", W::u32},
    {"tcpInSegs", W::u32},       {"tcpOutSegs", W::u32},     {"tcpRetransSegs", W::u32},
    {"tcpInErrs", W::u32},       {"tcpOutRsts", W::u32},     {"tcpInCsumErrs", W::u32},
};

// Seven u32 fields, 28 bytes. The last three keys are names used by Linux rather than RFC 1213
// objects.
constexpr CounterField kMib2Udp[] = {
    {"udpInDatagrams", W::u32},  {"udpNoPorts", W::u32},      {"udpInErrors", W::u32},
    {"udpOutDatagrams", W::u32}, {"udpRcvbufErrors", W::u32}, {"udpSndbufErrors", W::u32},
    {"udpInCsumErrors", W::u32},
};

}  // namespace

// Reads 19 fields of 4 bytes, 76 in all.
void decodeMib2IpGroup(Decoder& d) { decodeFields(d, kMib2Ip); }
// Reads 25 fields, 100 bytes. A row added for the absent icmpInTimestampReps would take the bytes
// of icmpInAddrMasks and shift everything behind it.
void decodeMib2IcmpGroup(Decoder& d) { decodeFields(d, kMib2Icmp); }
// Reads 15 fields, 60 bytes. tcpCurrEstab is a level that can fall between samples, while the
// segment counts around it only grow until they wrap at 2^32.
void decodeMib2TcpGroup(Decoder& d) { decodeFields(d, kMib2Tcp); }
// Reads 7 fields, 28 bytes.
void decodeMib2UdpGroup(Decoder& d) { decodeFields(d, kMib2Udp); }
