// The data records of the NetFlow version 9 (RFC 3954) and IPFIX
// (RFC 7011) exports: one record per sampled packet, with one template per
// address family of the packet and of the agent. Each template is a table
// of (IANA information element, length, writer); the template record sent
// to the collector and the data records are both made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/decode.h"

// What the writers take besides the sample.
struct RecordOptions {
  bool noScaling = false;  // -s: counts of the one sampled packet
  bool usePeerAs = false;  // -e
  // The export time of the message (seconds since 1970), which NetFlow
  // version 9's flow times in uptime are relative to.
  uint32_t exportSeconds = 0;
};

struct TemplateField {
  uint16_t elementId;
  uint16_t length;
  // Writes exactly `length` bytes at `at`.
  void (*write)(uint8_t* at, const SampleRecord& r, const RecordOptions& o);
};

struct RecordTemplate {
  uint16_t id;
  std::span<const TemplateField> fields;

  size_t recordLength() const;
  // The template record: id, field count, then (element id, length) pairs.
  size_t templateRecordLength() const { return 4 + 4 * fields.size(); }
};

enum class AddressFamily { ipv4, ipv6 };

// Templates 256 (IPv4 packets) and 257 (IPv6 packets) carry the agent's
// IPv4 address, 258 and 259 an IPv6 agent's: each observation domain (an
// agent) uses one pair.
constexpr uint16_t kIPv4TemplateId = 256;
constexpr uint16_t kIPv6TemplateId = 257;
constexpr uint16_t kIPv4FromIPv6AgentTemplateId = 258;
constexpr uint16_t kIPv6FromIPv6AgentTemplateId = 259;

// The templates of NetFlow version 9 (flow times in the exporter's uptime)
// and of IPFIX (flow times in milliseconds since 1970), for packets of one
// family from an agent of the other.
const RecordTemplate& netflow9Template(AddressFamily packet, AddressFamily agent);
const RecordTemplate& ipfixTemplate(AddressFamily packet, AddressFamily agent);

// The family of the agent's address: IPv6, or IPv4 (an address of unknown
// type is sent as 0.0.0.0).
AddressFamily agentAddressFamily(const Address& agent);

// RFC 7270 forwardingStatus of a flow sample: forwarded (64) for an
// ordinary or multiple output interface, dropped (128 + reason) for an
// output in the discard format, with the reason its drop code maps to.
uint8_t forwardingStatus(const SampleRecord& r);
// RFC 7270 forwardingStatus of a packet dropped with the sFlow drop code
// (a discarded packet sample's reason): dropped, with the reason the code
// maps to, or dropped for an unknown reason (128).
uint8_t droppedForwardingStatus(uint32_t dropCode);
// The output interface exported: 0 unless the sample names a single one.
uint32_t exportedOutputInterface(const SampleRecord& r);

// The address family of the packet a flow sample carries, if any: an
// IPv4 header (or a version 2/4 IPv4 summary), else an IPv6 header.
bool sampledAddressFamily(const SampleRecord& r, AddressFamily* family);

// Writes the template record at `at` (templateRecordLength() bytes).
void writeTemplateRecord(uint8_t* at, const RecordTemplate& t);
// Writes one data record at `at` (recordLength() bytes).
void writeDataRecord(uint8_t* at, const RecordTemplate& t, const SampleRecord& r, const RecordOptions& o);
