// The flow record's protobuf encoding two ways, on the records of the
// generated corpus mix: sflowdump's own writer (writeProtobufRecord) and
// libprotobuf's generated FlowMessage of docs/flow.proto (one message
// object reused, filled, sized and serialised with its length prefix).
// Before timing, every record is checked to come out byte for byte the
// same both ways. items/s counts records.
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "datagram/driver.h"
#include "decode/decoder.h"
#include "flow.pb.h"
#include "output/samples/flow_record.h"
#include "output/samples/flow_record_protobuf.h"
#include "traffic.h"

namespace {

// Keeps the record of every flow sample; the records point into the
// datagrams, which are kept as long.
class RecordCollector final : public SampleSink {
 public:
  // The record is appended empty and then filled in place, so no finished FlowRecord is copied in.
  void flowSample(const SampleRecord& r) override {
    records.emplace_back();
    fillFlowRecord(r, records.back());
  }
  std::vector<FlowRecord> records;
};

// Both vectors travel together because the records hold pointers. Moving the outer vector of
// datagrams leaves each inner buffer where it was, so those pointers survive the return from
// corpus().
struct Corpus {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<FlowRecord> records;
};

// Built on the first call and shared afterwards, so the check and both benchmarks work on the same
// records. The fixed seed gives every run of one build the same 2000 datagrams.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus made;
    TrafficGenerator traffic(11);
    for (int i = 0; i < 2000; ++i) made.datagrams.push_back(traffic.next());
    VlanFilter noFilter;
    RecordCollector collector;
    // Only the sample sink is connected; the field output stays null.
    Decoder decoder(noFilter, nullptr, &collector);
    for (const auto& bytes : made.datagrams) {
      // Sender and time are constants, not read from a socket or clock, so the records do not vary
      // between runs.
      const Datagram d{bytes.data(), static_cast<uint32_t>(bytes.size()), Address{kAddressIPv4, {10, 0, 0, 1}}, 0,
                       1767225600000000};
      decodeDatagram(decoder, d);
    }
    made.records = std::move(collector.records);
    return made;
  }();
  return c;
}

// The raw address in network order, 4 or 16 bytes long; any other address type gives an empty
// string.
std::string addressBytes(const Address& a) {
  if (a.type == kAddressIPv4) return std::string(reinterpret_cast<const char*>(a.bytes), 4);
  if (a.type == kAddressIPv6) return std::string(reinterpret_cast<const char*>(a.bytes), 16);
  return {};
}

// Clear() comes first because the message is reused: the add_ calls below append, so without it
// the communities, path and labels of earlier records would pile up.
void fillMessage(const FlowRecord& f, flowpb::FlowMessage& m) {
  m.Clear();
  m.set_type(static_cast<flowpb::FlowMessage::FlowType>(f.type));
  m.set_time_received_ns(f.timeReceivedNs);
  m.set_time_flow_start_ns(f.timeReceivedNs);
  m.set_time_flow_end_ns(f.timeReceivedNs);
  m.set_sequence_num(f.sequenceNum);
  m.set_sampling_rate(f.samplingRate);
  m.set_sampler_address(addressBytes(f.samplerAddress));
  m.set_bytes(f.bytes);
  m.set_packets(f.packets);
  m.set_src_addr(addressBytes(f.srcAddr));
  m.set_dst_addr(addressBytes(f.dstAddr));
  m.set_etype(f.etype);
  m.set_proto(f.proto);
  m.set_src_port(f.srcPort);
  m.set_dst_port(f.dstPort);
  m.set_in_if(f.inIf);
  m.set_out_if(f.outIf);
  m.set_src_mac(f.srcMac);
  m.set_dst_mac(f.dstMac);
  m.set_src_vlan(f.srcVlan);
  m.set_dst_vlan(f.dstVlan);
  m.set_vlan_id(f.vlanId);
  m.set_ip_tos(f.ipTos);
  m.set_forwarding_status(f.forwardingStatus);
  m.set_ip_ttl(f.ipTtl);
  m.set_ip_flags(f.ipFlags);
  m.set_tcp_flags(f.tcpFlags);
  m.set_icmp_type(f.icmpType);
  m.set_icmp_code(f.icmpCode);
  m.set_ipv6_flow_label(f.ipv6FlowLabel);
  m.set_fragment_id(f.fragmentId);
  m.set_fragment_offset(f.fragmentOffset);
  m.set_src_as(f.srcAs);
  m.set_dst_as(f.dstAs);
  m.set_next_hop(addressBytes(f.nextHop));
  m.set_next_hop_as(f.nextHopAs);
  m.set_src_net(f.srcNet);
  m.set_dst_net(f.dstNet);
  m.set_bgp_next_hop(addressBytes(f.bgpNextHop));
  for (uint32_t i = 0; i < f.bgpCommunities.count; ++i) m.add_bgp_communities(f.bgpCommunities[i]);
  f.asPath.forEach([&m](uint32_t as) { m.add_as_path(as); });
  // Each entry is a whole MPLS label stack word: the label is the top 20 bits and the TTL the low
  // 8. For example 0x00064140 gives label 100 and TTL 64; the four bits between are not copied.
  for (uint32_t i = 0; i < f.mplsEntries.count; ++i) {
    m.add_mpls_ttl(f.mplsEntries[i] & 0xFF);
    m.add_mpls_label(f.mplsEntries[i] >> 12);
  }
  m.set_observation_domain_id(f.observationDomainId);
  m.set_observation_point_id(f.observationPointId);
  for (uint32_t i = 0; i < f.layerCount; ++i)
    m.add_layer_stack(static_cast<flowpb::FlowMessage::LayerStack>(f.layers[i]));
  // Segments lie back to back, 16 bytes each, so segment 2 starts at byte 32.
  for (uint32_t i = 0; i < f.srv6SegmentCount; ++i)
    m.add_ipv6_routing_header_addresses(reinterpret_cast<const char*>(f.srv6Segments + 16 * i), 16);
  m.set_ipv6_routing_header_seg_left(f.srv6SegmentsLeft);
}

// The length-delimited message at `out`; returns its size.
size_t serialiseDelimited(const flowpb::FlowMessage& m, uint8_t* out) {
  // ByteSizeLong() also caches the sizes that SerializeWithCachedSizesToArray() relies on, so it
  // must run first and the message must not change in between. A 300-byte message gets a two-byte
  // prefix and returns 302.
  const size_t size = m.ByteSizeLong();
  uint8_t* p = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(size), out);
  m.SerializeWithCachedSizesToArray(p);
  return static_cast<size_t>(p - out) + size;
}

void checkSameBytes() {
  auto direct = std::make_unique<uint8_t[]>(kMaxProtobufRecordSize);
  auto library = std::make_unique<uint8_t[]>(kMaxProtobufRecordSize);
  flowpb::FlowMessage m;
  for (const FlowRecord& f : corpus().records) {
    EncodedRecord e = writeProtobufRecord(f, direct.get(), kMaxProtobufRecordSize);
    fillMessage(f, m);
    size_t n = serialiseDelimited(m, library.get());
    // Sizes are compared first, so memcmp only runs over equal lengths.
    if (e.size != n || std::memcmp(e.data, library.get(), n) != 0) {
      std::fprintf(stderr, "the two encodings differ\n");
      std::abort();
    }
  }
}

// One iteration encodes the whole corpus, each record overwriting the one before it in a single
// buffer.
void directEncoding(benchmark::State& state) {
  const std::vector<FlowRecord>& records = corpus().records;
  auto buffer = std::make_unique<uint8_t[]>(kMaxProtobufRecordSize);
  size_t bytes = 0;
  for (auto _ : state) {
    for (const FlowRecord& f : records) bytes += writeProtobufRecord(f, buffer.get(), kMaxProtobufRecordSize).size;
    benchmark::DoNotOptimize(buffer.get());
  }
  // Items are multiplied by the iteration count, but `bytes` was already summed over all
  // iterations.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The message lives outside the loop so that its allocated storage is reused, while filling it is
// part of the measured time.
void libprotobufEncoding(benchmark::State& state) {
  const std::vector<FlowRecord>& records = corpus().records;
  auto buffer = std::make_unique<uint8_t[]>(kMaxProtobufRecordSize);
  flowpb::FlowMessage m;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const FlowRecord& f : records) {
      fillMessage(f, m);
      bytes += serialiseDelimited(m, buffer.get());
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(directEncoding);
BENCHMARK(libprotobufEncoding);

// The check runs before any benchmark and also builds the corpus, which keeps that one-time cost
// out of the timings.
int main(int argc, char** argv) {
  checkSameBytes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
