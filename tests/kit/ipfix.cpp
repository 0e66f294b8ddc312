/*
 * Decodes export messages into templates, data records and an error text. ExportReader::read
 * checks the header by version, then walks the sets one after another. Templates stay in the
 * reader between calls, so a template has to be read by the same reader before the data that uses
 * it. An error ends the walk, but what was decoded until then stays in the message. Records hold
 * raw field bytes, which the ExportedRecord methods turn into numbers or text on request.
 */
#include "kit/ipfix.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {

// Big-endian, for at most 4 bytes: the bytes 01 02 give 258.
uint32_t be(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

uint64_t ExportedRecord::number(uint16_t element) const {
  auto it = fields.find(element);
  // All ones stands for a missing field; has() tells it from a field that really holds that value.
  if (it == fields.end()) return ~uint64_t{0};
  uint64_t v = 0;
  for (uint8_t b : it->second) v = (v << 8) | b;
  return v;
}

std::string ExportedRecord::address(uint16_t element) const {
  auto it = fields.find(element);
  if (it == fields.end()) return "absent";
  // A field of another length than 4 or 16 leaves this empty, so it reads as "" and not as
  // "absent".
  char text[INET6_ADDRSTRLEN] = {};
  if (it->second.size() == 4) inet_ntop(AF_INET, it->second.data(), text, sizeof text);
  if (it->second.size() == 16) inet_ntop(AF_INET6, it->second.data(), text, sizeof text);
  return text;
}

std::string ExportedRecord::mac(uint16_t element) const {
  auto it = fields.find(element);
  if (it == fields.end() || it->second.size() != 6) return "absent";
  char text[18];
  const std::vector<uint8_t>& m = it->second;
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

ExportMessage ExportReader::read(const std::vector<uint8_t>& bytes) {
  ExportMessage m;
  m.size = bytes.size();
  const uint8_t* d = bytes.data();
  if (bytes.size() < 16) {
    m.error = "shorter than a header";
    return m;
  }
  m.version = static_cast<uint16_t>(be(d, 2));
  m.countOrLength = static_cast<uint16_t>(be(d + 2, 2));
  const bool ipfix = m.version == 10;
  size_t at = 0;
  if (ipfix) {
    m.exportSeconds = be(d + 4, 4);
    m.sequence = be(d + 8, 4);
    m.domain = be(d + 12, 4);
    at = 16;
    if (m.countOrLength != bytes.size()) m.error = "IPFIX length is not the message size";
  } else if (m.version == 9 && bytes.size() >= 20) {
    m.sysUptime = be(d + 4, 4);
    m.exportSeconds = be(d + 8, 4);
    m.sequence = be(d + 12, 4);
    m.domain = be(d + 16, 4);
    at = 20;
  } else {
    m.error = "not version 9 or 10";
    return m;
  }
  const uint16_t templateSetId = ipfix ? 2 : 0;
  size_t recordsCounted = 0;
  while (m.error.empty() && at < bytes.size()) {
    if (bytes.size() - at < 4) {
      m.error = "bytes after the last set";
      break;
    }
    const uint16_t setId = static_cast<uint16_t>(be(d + at, 2));
    const size_t length = be(d + at + 2, 2);
    // The length includes the 4 bytes of the set header. A length of 0 would leave `at` in place
    // and the loop would not end.
    if (length < 4 || length > bytes.size() - at) {
      m.error = "set length out of the message";
      break;
    }
    const uint8_t* p = d + at + 4;
    const uint8_t* end = d + at + length;
    if (length % 4 != 0) m.error = "set not padded to 4 bytes";
    if (setId == templateSetId) {
      while (end - p >= 4) {
        const uint16_t id = static_cast<uint16_t>(be(p, 2));
        const size_t count = be(p + 2, 2);
        p += 4;
        if (static_cast<size_t>(end - p) < 4 * count) {
          m.error = "template runs past its set";
          break;
        }
        std::vector<std::pair<uint16_t, uint16_t>> fields;
        for (size_t i = 0; i < count; ++i, p += 4)
          fields.emplace_back(static_cast<uint16_t>(be(p, 2)), static_cast<uint16_t>(be(p + 2, 2)));
        // The domain is part of the key, so two domains can use the same id; a template sent again
        // replaces the earlier one.
        templates_[{m.domain, id}] = fields;
        m.templates.emplace_back(id, fields);
        ++recordsCounted;
      }
    } else if (setId >= 256) {
      auto t = templates_.find({m.domain, setId});
      if (t == templates_.end()) {
        m.error = "data set without a template";
        break;
      }
      size_t recordLength = 0;
      for (auto [element, fieldLength] : t->second) recordLength += fieldLength;
      // Fields of 4, 4 and 2 bytes make records of 10: a 24-byte set body holds two, and the 4
      // bytes left are checked as padding below. A record length of 0 would never advance `p`,
      // hence the first condition.
      while (recordLength > 0 && static_cast<size_t>(end - p) >= recordLength) {
        ExportedRecord r;
        r.templateId = setId;
        for (auto [element, fieldLength] : t->second) {
          r.fields[element].assign(p, p + fieldLength);
          p += fieldLength;
        }
        m.records.push_back(r);
        ++recordsCounted;
      }
    } else {
      m.error = "unexpected set id " + std::to_string(setId);
    }
    for (; p < end; ++p)
      if (*p != 0 && m.error.empty()) m.error = "padding not zero";
    at += length;
  }
  // Version 9 counts template and data records together: one template and three data records make
  // 4.
  if (m.error.empty() && !ipfix && recordsCounted != m.countOrLength) m.error = "version 9 count is not the records";
  return m;
}
