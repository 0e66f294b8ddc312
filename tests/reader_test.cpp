// The XDR reader, the text dump's field lines, addresses and the hex dump,
// in-process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "kit/xdr.h"
#include "output/transport/output_buffer.h"
#include "output/fields/text_fields.h"

namespace {

// A decoder without outputs whose reader is over the given bytes,
// positioned at their start.
struct ReaderFixture {
  std::vector<uint8_t> bytes;
  VlanFilter noFilter;
  Decoder d{noFilter, nullptr, nullptr};
  XdrReader& in = d.reader;
  SampleRecord& r = d.record;
  explicit ReaderFixture(const Xdr& x) : bytes(x.data()) {
    r.datagram.size = static_cast<uint32_t>(bytes.size());
    in.reset(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  size_t consumed() const { return in.offset(); }
};

int recoveryCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const DecodeAbort& a) {
    return a.code;
  }
  return 0;
}

// A decoder whose field-level output is the text dump (or none), written
// into a string.
struct TextCapture {
  std::string text;
  OutputBuffer buffer{&text};
  TextFields fields{buffer};
  VlanFilter noFilter;
  Decoder decoder;
  explicit TextCapture(bool withText = true) : decoder(noFilter, withText ? &fields : nullptr, nullptr) {}
  const std::string& get() {
    buffer.flush();
    return text;
  }
};

TEST(Reader, U32NeedsFourBytes) {
  ReaderFixture exact(Xdr().u32(0x01020304));
  EXPECT_EQ(exact.in.u32(), 0x01020304u);
  EXPECT_TRUE(exact.in.atEnd());

  ReaderFixture three(Xdr().raw({1, 2, 3}));
  EXPECT_EQ(recoveryCodeOf([&] { three.in.u32(); }), kRecoveryEndOfDatagram);
  EXPECT_EQ(three.consumed(), 0u);
}

TEST(Reader, U64IsHighWordFirst) {
  ReaderFixture f(Xdr().u32(1).u32(0));
  EXPECT_EQ(f.in.u64(), 4294967296ull);
}

TEST(Reader, StringLimitsAndAdvance) {
  struct Case {
    uint32_t wireLength;
    size_t bufferSize;
    size_t stored;
    size_t advance;  // bytes after the length word
  };
  const Case cases[] = {
      {0, 200, 0, 0},
      {5, 200, 5, 8},
      {300, 200, 199, 300},
      {250, 200, 199, 252},
  };
  for (const Case& c : cases) {
    std::string s(c.wireLength, 'a');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    ReaderFixture f(Xdr().str(s).u32(0xFFFFFFFF));
    char buf[256];
    EXPECT_EQ(f.in.readString(buf, c.bufferSize), c.wireLength);
    EXPECT_EQ(std::string(buf), s.substr(0, c.stored)) << c.wireLength;
    EXPECT_EQ(f.consumed(), 4 + c.advance) << c.wireLength;
  }
}

TEST(Reader, StringLongerThanDatagramFailsBeforeCopying) {
  ReaderFixture f(Xdr().u32(1000).raw({'x', 'y', 'z', 'w'}));
  char buf[200] = "untouched";
  EXPECT_EQ(recoveryCodeOf([&] { f.in.readString(buf, sizeof buf); }), kRecoveryEndOfDatagram);
  EXPECT_STREQ(buf, "untouched");
  // A length so large that rounding it up would wrap also fails.
  ReaderFixture huge(Xdr().u32(0xFFFFFFFE).raw({1, 2, 3, 4}));
  EXPECT_EQ(recoveryCodeOf([&] { huge.in.readString(buf, sizeof buf); }), kRecoveryEndOfDatagram);
}

// The address union: type 0 (unknown) carries no bytes, 1 (IPv4) four,
// 2 (IPv6) sixteen; no other type can be stepped over.
TEST(Reader, AddressConsumesByType) {
  struct Case {
    uint32_t type;
    size_t consumed;
    std::vector<uint8_t> bytes;  // what the address holds afterwards
  };
  const Case cases[] = {
      {0, 4, std::vector<uint8_t>(16, 0)},
      {1, 8, {1, 2, 3, 4}},
      {2, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    Xdr x;
    x.u32(c.type);
    for (int i = 0; i < 16; ++i) x.u8(static_cast<uint8_t>(i + 1));
    ReaderFixture f(x);
    Address a;
    std::memset(&a, 0xEE, sizeof a);  // what an earlier address left
    EXPECT_EQ(readAddress(f.d, a), c.type);
    EXPECT_EQ(f.consumed(), c.consumed) << c.type;
    EXPECT_EQ(std::vector<uint8_t>(a.bytes, a.bytes + c.bytes.size()), c.bytes) << c.type;
  }
  ReaderFixture cut(Xdr().u32(2).raw({1, 2, 3, 4, 5, 6, 7, 8}));
  Address a{};
  EXPECT_EQ(recoveryCodeOf([&] { readAddress(cut.d, a); }), kRecoveryEndOfDatagram);
}

TEST(Reader, AddressOfAnotherTypeIsADecodeError) {
  for (uint32_t type : {3u, 7u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    ReaderFixture f(Xdr().u32(type).raw({10, 0, 0, 1}));
    Diagnostics diagnostics;
    f.r.datagram.diagnostics = &diagnostics;
    f.r.datagram.sourceIP = Address{kAddressIPv4, {192, 0, 2, 7}};
    Address a{};
    EXPECT_EQ(recoveryCodeOf([&] { readAddress(f.d, a); }), kRecoveryUnrecognised);
    char typeBytes[16];
    std::snprintf(typeBytes, sizeof typeBytes, "%02X-%02X-%02X-%02X", type >> 24, (type >> 16) & 0xFF,
                  (type >> 8) & 0xFF, type & 0xFF);
    // The message, the sender, then the datagram with the reader's place
    // marked behind the type word.
    EXPECT_EQ(std::string(diagnostics.text()),
              std::string("unknown address type (source IP = 192.0.2.7) ") + typeBytes + "-<*>-0A-00-00-01\n");
  }
}

TEST(Reader, SkipRoundsUpAndChecksLength) {
  ReaderFixture f(Xdr().raw({1, 2, 3, 4, 5, 6, 7, 8}).u32(9));
  f.in.skipBytes(6);
  EXPECT_EQ(f.consumed(), 8u);
  EXPECT_EQ(recoveryCodeOf([&] { f.in.skipBytes(5); }), kRecoveryEndOfDatagram);
  EXPECT_EQ(recoveryCodeOf([&] { f.in.skipBytes(0xFFFFFFFF); }), kRecoveryEndOfDatagram);
  EXPECT_EQ(f.consumed(), 8u);
}

TEST(Reader, SkipUnknownPrintsLineAndSkipsPadded) {
  TextCapture out;
  ReaderFixture f(Xdr().raw({1, 2, 3, 4, 5, 6, 0, 0}).u32(7));
  out.decoder.record = f.r;
  out.decoder.reader = f.in;
  skipUnknown(out.decoder, "flow_sample_element", 6, sflowTag(4300, 77));
  EXPECT_EQ(out.get(), "skipping unknown flow_sample_element: 4300:77 len=6\n");
  EXPECT_EQ(out.decoder.reader.offset(), 8u);
}

TEST(TextFields, PrintOnlyWithTheTextDump) {
  {
    TextCapture out;
    out.decoder.u32("key", 7u);
    out.decoder.i32("signed", -1);
    out.decoder.u64("big", 18446744073709551615ull);
    out.decoder.str("name", "a\nb\x7f" "c");
    out.decoder.real("load", 1.5, 3);
    EXPECT_EQ(out.get(), "key 7\nsigned -1\nbig 18446744073709551615\nname a\\x0Ab\\x7Fc\nload 1.500\n");
  }
  TextCapture none(false);
  none.decoder.u32("key", 1);
  none.decoder.text("key", "value");
  EXPECT_EQ(none.get(), "");
}

// Fixed point as "%.Nf" writes it: rounded to N decimals, N digits shown.
TEST(TextFields, FixedPoint) {
  TextCapture out;
  out.buffer.putFixed(12.35f, 1);
  out.buffer.putChar('|');
  out.buffer.putFixed(1.5f, 3);
  out.buffer.putChar('|');
  out.buffer.putFixed(0.0, 0);
  EXPECT_EQ(out.get(), "12.4|1.500|0");
}

TEST(Addresses, TextForms) {
  char buf[48];
  Address v4{1, {192, 168, 1, 200}};
  EXPECT_STREQ(addressToText(v4, buf), "192.168.1.200");
  Address zero6{2, {}};
  EXPECT_STREQ(addressToText(zero6, buf), "0000:0000:0000:0000:0000:0000:0000:0000");
  // Unknown: no address, whatever the bytes hold.
  Address unknown{0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}};
  EXPECT_STREQ(addressToText(unknown, buf), "0.0.0.0");
  EXPECT_STREQ(addressToText(Address{}, buf), "0.0.0.0");
  Address v6{2, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd}};
  EXPECT_STREQ(addressToText(v6, buf), "2001:0db8:0000:0000:0000:0000:0000:abcd");

  Address mapped{2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}};
  EXPECT_STREQ(sourceToText(mapped, buf), "10.1.2.3");
  Address loopback6{2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_STREQ(sourceToText(loopback6, buf), "0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_STREQ(sourceToText(Address{}, buf), "0.0.0.0");
}

TEST(HexDump, LineLayoutAndMarker) {
  std::vector<uint8_t> bytes(20);
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i);
  char out[6000];
  struct Case {
    int count;
    int mark;
    const char* expected;
  };
  const Case cases[] = {
      {20, 4, "00-01-02-03-<*>-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F-10\n11-12-13"},
      {17, 0, "00-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F-10\n"},
      {18, 0, "00-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F-10\n11"},
      {16, 0, "00-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F"},  // one whole line, no break
      {1, 0, "00"},
      {3, 3, "00-01-02"},  // a mark at the end shows nothing
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    int n = hexDump(bytes.data(), c.count, out, sizeof out, c.mark, 16);
    EXPECT_STREQ(out, c.expected) << c.count;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
  }
}

TEST(HexDump, StopsNearCapacity) {
  std::vector<uint8_t> bytes(700, 0xAB);
  char out[2000];
  hexDump(bytes.data(), 700, out, sizeof out, 0, 2000);
  std::string text = out;
  // 664 bytes of "AB-" fit below capacity - 10; the last separator stays.
  EXPECT_EQ(text.size(), 664u * 3);
  EXPECT_EQ(text.back(), '-');

  // The last byte that fits keeps no separator; one more is cut with it.
  for (int count : {664, 665}) {
    int n = hexDump(bytes.data(), count, out, sizeof out, 0, 2000);
    EXPECT_EQ(n, count == 664 ? 1991 : 1992);
    EXPECT_EQ(std::strlen(out), static_cast<size_t>(n));
    EXPECT_EQ(out[n - 1], count == 664 ? 'B' : '-');
  }

  std::vector<uint8_t> big(3000, 0x11);
  static char dump[6000];
  hexDump(big.data(), 3000, dump, sizeof dump, 0, 16);
  size_t shown = 0;
  for (const char* p = dump; *p; ++p)
    if (*p == '1' && p[1] == '1') ++shown, ++p;
  EXPECT_EQ(shown, 1997u);
}

}  // namespace
