// Test kit: a reader of NetFlow version 9 (RFC 3954) and IPFIX (RFC 7011)
// messages, as a collector reads them: it learns the templates of each
// observation domain and decodes the data records with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct ExportedRecord {
  uint16_t templateId = 0;
  std::map<uint16_t, std::vector<uint8_t>> fields;  // by information element id

  bool has(uint16_t element) const { return fields.count(element) != 0; }
  // The field as an unsigned number (big-endian, any length up to 8).
  uint64_t number(uint16_t element) const;
  // The field as an address (4 bytes dotted, 16 bytes RFC 5952) or MAC.
  std::string address(uint16_t element) const;
  std::string mac(uint16_t element) const;
};

struct ExportMessage {
  uint16_t version = 0;
  uint16_t countOrLength = 0;  // version 9: records; IPFIX: message length
  uint32_t sysUptime = 0;      // version 9 only
  uint32_t exportSeconds = 0;
  uint32_t sequence = 0;
  uint32_t domain = 0;
  size_t size = 0;
  // The template records it carries, in order: (id, [(element, length)]).
  std::vector<std::pair<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>>> templates;
  std::vector<ExportedRecord> records;
  std::string error;  // empty when the message is well formed
};

class ExportReader {
 public:
  ExportMessage read(const std::vector<uint8_t>& bytes);

 private:
  std::map<std::pair<uint32_t, uint16_t>, std::vector<std::pair<uint16_t, uint16_t>>> templates_;
};
