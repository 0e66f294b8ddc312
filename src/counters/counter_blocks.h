// Counter block decoders and the one routine that walks fixed-layout
// blocks, described as tables of (key, width).
#pragma once

#include <cstdint>
#include <span>

#include "decode/decoder.h"

enum class FieldWidth : uint8_t {
  u32,          // "%s %u\n"
  u64,          // "%s %I64u\n", high word first
  i32,          // one word taken as signed, "%s %d\n"
  percentage,   // hundredths of a percent, printed by decodePercentage
  loadAverage,  // the bits of a single-precision float, "%s %.3f\n"
};

// One field of a fixed-layout block. A field that is also kept in the
// sample record (the generic interface block's) names its member; its
// width follows the member's type.
struct CounterField {
  constexpr CounterField(FieldKey k, FieldWidth w) : key(k), width(w) {}
  constexpr CounterField(FieldKey k, uint32_t SampleRecord::InterfaceCounters::*member)
      : key(k), width(FieldWidth::u32), store32(member) {}
  constexpr CounterField(FieldKey k, uint64_t SampleRecord::InterfaceCounters::*member)
      : key(k), width(FieldWidth::u64), store64(member) {}

  FieldKey key;
  FieldWidth width;
  uint32_t SampleRecord::InterfaceCounters::*store32 = nullptr;
  uint64_t SampleRecord::InterfaceCounters::*store64 = nullptr;
};

// Reads, prints (and, where named, stores) the fields in table order.
void decodeFields(Decoder& d, std::span<const CounterField> fields);

// One u32 in hundredths of a percent: "%s %.1f\n", or "%s unknown\n" for
// all bits set.
void decodePercentage(Decoder& d, FieldKey key);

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

// Interface-level blocks of the newer structures (0:7, 0:10, 0:1004,
// 0:1005). The LAG block is the one decoder that takes the block's body
// length: two MAC layouts are sent under one tag.
void decodeLagPortStats(Decoder& d, uint32_t length);
void decodeSfpCounters(Decoder& d);
void decodeOpenFlowPort(Decoder& d);
void decodePortName(Decoder& d);

// Environment blocks (0:3000 to 0:3003).
void decodeEnergyCounters(Decoder& d);
void decodeTemperatureCounters(Decoder& d);
void decodeHumidityCounters(Decoder& d);
void decodeFanCounters(Decoder& d);

// Host MIB-2 groups (0:2007 to 0:2010), the GPU block (5703:1) and the
// Open vSwitch datapath block (0:2207).
void decodeMib2IpGroup(Decoder& d);
void decodeMib2IcmpGroup(Decoder& d);
void decodeMib2TcpGroup(Decoder& d);
void decodeMib2UdpGroup(Decoder& d);
void decodeNvidiaGpuCounters(Decoder& d);
void decodeOvsDatapathCounters(Decoder& d);

// Application blocks of the newer structures (0:2105, 0:2106, 0:2202 to
// 0:2204, 0:2206).
void decodeJvmRuntime(Decoder& d);
void decodeJvmStatistics(Decoder& d);
void decodeAppOperations(Decoder& d);
void decodeAppResources(Decoder& d);
void decodeMemcacheCountersCurrent(Decoder& d);
void decodeAppWorkers(Decoder& d);
