// Counter block decoders and the one routine that walks fixed-layout
// blocks, described as tables of (key, width).
#pragma once

#include <cstdint>
#include <span>

#include "decode/decoder.h"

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
void decodeFields(Decoder& d, std::span<const CounterField> fields);

// One u32 in hundredths of a percent: "%s %.1f\n", or "%s unknown\n" for
// all bits set.
void decodePercentage(Decoder& d, const char* key);

// Interface and radio blocks.
void decodeGenericInterfaceCounters(Decoder& d);
void decodeEthernetCounters(Decoder& d);
void decodeTokenRingCounters(Decoder& d);
void decodeVgCounters(Decoder& d);
void decodeVlanCounters(Decoder& d);
void decode80211Counters(Decoder& d);
void decodeProcessorCounters(Decoder& d);
void decodeRadioCounters(Decoder& d);

// Host blocks.
void decodeHostDescription(Decoder& d);
void decodeHostAdapters(Decoder& d);
void decodeHostParent(Decoder& d);
void decodeHostCpu(Decoder& d);
void decodeHostMemory(Decoder& d);
void decodeHostDiskIo(Decoder& d);
void decodeHostNetIo(Decoder& d);

// Virtual-node blocks.
void decodeVirtNode(Decoder& d);
void decodeVirtCpu(Decoder& d);
void decodeVirtMemory(Decoder& d);
void decodeVirtDiskIo(Decoder& d);
void decodeVirtNetIo(Decoder& d);

// Application blocks.
void decodeMemcacheCounters(Decoder& d);
void decodeHttpCounters(Decoder& d);
void decodeAppCounters(Decoder& d);
