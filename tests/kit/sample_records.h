// Test kit: sample records built by hand for the output functions, and a
// capture of what they write to standard output.
#pragma once

#include <array>
#include <initializer_list>
#include <string>

#include "decode/decode.h"
#include "output/transport/output_buffer.h"

inline Address ipv4Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Address x{};
  x.type = kAddressIPv4;
  x.bytes[0] = a;
  x.bytes[1] = b;
  x.bytes[2] = c;
  x.bytes[3] = d;
  return x;
}

inline Address ipv6Address(std::array<uint8_t, 16> bytes) {
  Address x{};
  x.type = kAddressIPv6;
  std::memcpy(x.bytes, bytes.data(), 16);
  return x;
}

inline void setMac(uint8_t* mac, std::array<uint8_t, 6> bytes) { std::memcpy(mac, bytes.data(), 6); }

// An output buffer writing into a string, for the sample-level outputs.
class OutputCapture {
 public:
  OutputCapture() : buffer(&text) {}
  // What was written so far.
  const std::string& out() {
    buffer.flush();
    return text;
  }

  std::string text;
  OutputBuffer buffer;
};
