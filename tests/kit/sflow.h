// Test kit: builders for sFlow datagram headers and samples.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "kit/xdr.h"

struct DatagramHeader {
  uint32_t version = 5;
  std::array<uint8_t, 4> agent{10, 0, 0, 1};
  uint32_t subId = 0;
  uint32_t sequence = 1;
  uint32_t uptime = 1000;
};

// Header, then the samples; the sample count is theirs unless given.
Xdr datagram(const DatagramHeader& h, const std::vector<Xdr>& samples,
             std::optional<uint32_t> sampleCount = {});
Xdr datagram(const std::vector<Xdr>& samples);  // a version 5 datagram with the default header

struct FlowSampleFields {
  uint32_t sequence = 1;
  uint32_t sourceClass = 0;
  uint32_t sourceIndex = 1;
  uint32_t rate = 1;
  uint32_t pool = 0;
  uint32_t drops = 0;
  uint32_t inputFormat = 0;
  uint32_t input = 0;
  uint32_t outputFormat = 0;
  uint32_t output = 0;
};

// Version 5 flow samples with tag and length (0:1 compact, 0:3 expanded).
// The body carries the record count and the records as given (build them
// with tagged()).
Xdr flowSampleBody(const FlowSampleFields& f, bool expanded, const std::vector<Xdr>& records);
Xdr flowSample(const FlowSampleFields& f, const std::vector<Xdr>& records);
Xdr flowSampleExpanded(const FlowSampleFields& f, const std::vector<Xdr>& records);

// Version 5 discarded packet sample (tag 0:5) with length: the expanded
// source id, the ports as plain words, the reason, then the records.
struct DiscardSampleFields {
  uint32_t sequence = 1;
  uint32_t sourceClass = 0;
  uint32_t sourceIndex = 1;
  uint32_t drops = 0;
  uint32_t input = 0;
  uint32_t output = 0;
  uint32_t reason = 0;
};
Xdr discardSampleBody(const DiscardSampleFields& f, const std::vector<Xdr>& records);
Xdr discardSample(const DiscardSampleFields& f, const std::vector<Xdr>& records);

// Version 5 counter samples with tag and length (0:2 compact, 0:4 expanded).
Xdr counterSampleBody(uint32_t sequence, uint32_t sourceClass, uint32_t sourceIndex, bool expanded,
                      const std::vector<Xdr>& blocks);
Xdr counterSample(uint32_t sequence, uint32_t sourceClass, uint32_t sourceIndex,
                  const std::vector<Xdr>& blocks);
Xdr counterSampleExpanded(uint32_t sequence, uint32_t sourceClass, uint32_t sourceIndex,
                          const std::vector<Xdr>& blocks);

// Version 2/4 samples (no length words). The flow sample carries its packet
// data tag and body, then the extended records as (tag, body) pairs; the
// output word is written whole.
struct ExtendedRecord {
  uint32_t tag;
  Xdr body;
};
Xdr flowSampleV2V4(const FlowSampleFields& f, uint32_t packetDataTag, const Xdr& packetData,
                   const std::vector<ExtendedRecord>& extended);
Xdr counterSampleV2V4(uint32_t sequence, uint32_t sourceWord, uint32_t interval, uint32_t blockVersion,
                      const Xdr& blocks);
