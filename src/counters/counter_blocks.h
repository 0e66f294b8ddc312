// Counter block decoders and the one routine that walks fixed-layout
// blocks, described as tables of (key, width).
#pragma once

#include <cstdint>
#include <span>

#include "decode/decode.h"

enum class FieldWidth : uint8_t {
  u32,          // "%s %u\n"
  u64,          // "%s %I64u\n", high word first
  percentage,   // hundredths of a percent, printed by decodePercentage
  loadAverage,  // the bits of a single-precision float, "%s %.3f\n"
};

// One field of a fixed-layout block. A field that is also kept in the
// sample record names its member; its width follows the member's type.
struct CounterField {
  constexpr CounterField(const char* k, FieldWidth w) : key(k), width(w) {}
  constexpr CounterField(const char* k, uint32_t SamplePart::*member)
      : key(k), width(FieldWidth::u32), store32(member) {}
  constexpr CounterField(const char* k, uint64_t SamplePart::*member)
      : key(k), width(FieldWidth::u64), store64(member) {}

  const char* key;
  FieldWidth width;
  uint32_t SamplePart::*store32 = nullptr;
  uint64_t SamplePart::*store64 = nullptr;
};

// Reads, prints (and, where named, stores) the fields in table order.
void decodeFields(SampleRecord& r, std::span<const CounterField> fields);

// One u32 in hundredths of a percent: "%s %.1f\n", or "%s unknown\n" for
// all bits set.
void decodePercentage(SampleRecord& r, const char* key);

// Interface and radio blocks.
void decodeGenericInterfaceCounters(SampleRecord& r);
void decodeEthernetCounters(SampleRecord& r);
void decodeTokenRingCounters(SampleRecord& r);
void decodeVgCounters(SampleRecord& r);
void decodeVlanCounters(SampleRecord& r);
void decode80211Counters(SampleRecord& r);
void decodeProcessorCounters(SampleRecord& r);
void decodeRadioCounters(SampleRecord& r);

// Host blocks.
void decodeHostDescription(SampleRecord& r);
void decodeHostAdapters(SampleRecord& r);
void decodeHostParent(SampleRecord& r);
void decodeHostCpu(SampleRecord& r);
void decodeHostMemory(SampleRecord& r);
void decodeHostDiskIo(SampleRecord& r);
void decodeHostNetIo(SampleRecord& r);

// Virtual-node blocks.
void decodeVirtNode(SampleRecord& r);
void decodeVirtCpu(SampleRecord& r);
void decodeVirtMemory(SampleRecord& r);
void decodeVirtDiskIo(SampleRecord& r);
void decodeVirtNetIo(SampleRecord& r);

// Application blocks.
void decodeMemcacheCounters(SampleRecord& r);
void decodeHttpCounters(SampleRecord& r);
void decodeAppCounters(SampleRecord& r);
