/*
 * Appends big-endian values to one growing byte vector, and most calls return the object so that
 * they can be chained. Alignment is not kept automatically: u8, u16be and raw can leave the size
 * off a multiple of 4 until pad() is called.
 */
#include "kit/xdr.h"

Xdr& Xdr::u32(uint32_t v) {
  data_.push_back(static_cast<uint8_t>(v >> 24));
  data_.push_back(static_cast<uint8_t>(v >> 16));
  data_.push_back(static_cast<uint8_t>(v >> 8));
  data_.push_back(static_cast<uint8_t>(v));
  return *this;
}

Xdr& Xdr::u16be(uint16_t v) {
  data_.push_back(static_cast<uint8_t>(v >> 8));
  data_.push_back(static_cast<uint8_t>(v));
  return *this;
}

Xdr& Xdr::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}

Xdr& Xdr::raw(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  data_.insert(data_.end(), b, b + n);
  return *this;
}

Xdr& Xdr::raw(std::initializer_list<uint8_t> b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}

// Pads by the size of the whole buffer, not of the last item: 6 bytes get two zeros, 8 get none.
Xdr& Xdr::pad() {
  while (data_.size() % 4) data_.push_back(0);
  return *this;
}

Xdr& Xdr::bytes(const void* p, size_t n) { return raw(p, n).pad(); }
Xdr& Xdr::bytes(std::initializer_list<uint8_t> b) { return raw(b).pad(); }

Xdr& Xdr::str(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  return bytes(s.data(), s.size());
}

Xdr& Xdr::addr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return u32(1).raw({a, b, c, d}); }

// Fewer than 16 bytes are filled up with zeros at the end.
Xdr& Xdr::addr6(std::initializer_list<uint8_t> sixteen) {
  u32(2);
  raw(sixteen);
  for (size_t i = sixteen.size(); i < 16; ++i) data_.push_back(0);
  return *this;
}

Xdr& Xdr::mac(std::initializer_list<uint8_t> six) { return raw(six).raw({0, 0}); }

Xdr& Xdr::append(const Xdr& other) { return raw(other.data_.data(), other.data_.size()); }

// Overwrites bytes already written and never grows the buffer; at() throws std::out_of_range past
// the end.
void Xdr::patchU32(size_t offset, uint32_t v) {
  data_.at(offset) = static_cast<uint8_t>(v >> 24);
  data_.at(offset + 1) = static_cast<uint8_t>(v >> 16);
  data_.at(offset + 2) = static_cast<uint8_t>(v >> 8);
  data_.at(offset + 3) = static_cast<uint8_t>(v);
}

// A copy; an n beyond the end gives all the bytes.
Xdr Xdr::truncated(size_t n) const {
  Xdr t;
  t.data_.assign(data_.begin(), data_.begin() + static_cast<long>(n < data_.size() ? n : data_.size()));
  return t;
}

Xdr tagged(uint32_t tag, const Xdr& body) {
  return taggedWithLength(tag, static_cast<uint32_t>(body.size()), body);
}

// The declared length is not compared with the body, so the two can be made to differ.
Xdr taggedWithLength(uint32_t tag, uint32_t declaredLength, const Xdr& body) {
  Xdr x;
  x.u32(tag).u32(declaredLength).append(body);
  return x;
}
