// The data records of the NetFlow version 9 (RFC 3954) and IPFIX
// (RFC 7011) exports: one record per sampled packet, with one template per
// address family. Each template is a table of (IANA information element,
// length, writer); the template record sent to the collector and the data
// records are both made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/decode.h"

// What the writers take besides the sample.
struct RecordOptions {
  bool noScaling = false;  // -s: counts of the one sampled packet
  bool usePeerAs = false;  // -e
  // Wall clock when the record is written, for the IPFIX system init time.
  uint64_t nowMillis = 0;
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

constexpr uint16_t kIPv4TemplateId = 256;
constexpr uint16_t kIPv6TemplateId = 257;

// The templates of NetFlow version 9, and of IPFIX (which adds the system
// init time its flow times are relative to).
const RecordTemplate& netflow9Template(AddressFamily family);
const RecordTemplate& ipfixTemplate(AddressFamily family);

// The address family of the packet a flow sample carries, if any: an
// IPv4 header (or a version 2/4 IPv4 summary), else an IPv6 header.
bool sampledAddressFamily(const SampleRecord& r, AddressFamily* family);

// Writes the template record at `at` (templateRecordLength() bytes).
void writeTemplateRecord(uint8_t* at, const RecordTemplate& t);
// Writes one data record at `at` (recordLength() bytes).
void writeDataRecord(uint8_t* at, const RecordTemplate& t, const SampleRecord& r, const RecordOptions& o);
