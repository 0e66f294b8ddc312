// Test kit: an XDR writer for building sFlow datagrams by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class Xdr {
 public:
  Xdr() = default;

  Xdr& u32(uint32_t v);
  Xdr& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Xdr& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  Xdr& u16be(uint16_t v);  // two raw bytes, big-endian, no padding
  Xdr& u8(uint8_t v);      // one raw byte, no padding
  // Raw bytes, then fill bytes up to a multiple of 4.
  Xdr& bytes(const void* p, size_t n);
  Xdr& bytes(std::initializer_list<uint8_t> b);
  Xdr& bytes(const std::vector<uint8_t>& b) { return bytes(b.data(), b.size()); }
  // Raw bytes without fill.
  Xdr& raw(const void* p, size_t n);
  Xdr& raw(std::initializer_list<uint8_t> b);
  Xdr& raw(const std::vector<uint8_t>& b) { return raw(b.data(), b.size()); }
  Xdr& pad();  // fill bytes up to a multiple of 4
  // Counted string: length word, bytes, fill.
  Xdr& str(std::string_view s);
  // An address as readAddress reads it: type 1 + 4 bytes, or type 2 + 16 bytes.
  Xdr& addr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  Xdr& addr6(std::initializer_list<uint8_t> sixteen);
  Xdr& append(const Xdr& other);
  // A MAC address: 6 bytes and 2 fill bytes.
  Xdr& mac(std::initializer_list<uint8_t> six);

  void patchU32(size_t offset, uint32_t v);
  size_t size() const { return data_.size(); }
  const std::vector<uint8_t>& data() const { return data_; }
  std::string str() const { return std::string(data_.begin(), data_.end()); }
  Xdr truncated(size_t n) const;

 private:
  std::vector<uint8_t> data_;
};

// A tag, a length word (the body's size unless given), then the body: the
// shape of version 5 samples, flow records and counter blocks.
Xdr tagged(uint32_t tag, const Xdr& body);
Xdr taggedWithLength(uint32_t tag, uint32_t declaredLength, const Xdr& body);
constexpr uint32_t sflowTag(uint32_t enterprise, uint32_t format) { return (enterprise << 12) | format; }
