/*
 * Gives the record decoders their shared steps for addresses, strings, unknown structures and bad
 * input. All of them move the one reader in the Decoder, so each must leave it just past what it
 * read. The two error reports add their message to the diagnostics first and then abandon the
 * datagram.
 */
#include "decode/decoder.h"

#include <cstring>

void decodeError(Decoder& d, const char* message) {
  const XdrReader& in = d.reader;
  char dump[6000];
  hexDump(in.start(), static_cast<int>(in.size()), dump, sizeof dump, static_cast<int>(in.offset()), 16);
  char source[48];
  d.record.datagram.diagnostics->add("%s (source IP = %s) %s\n", message,
                                     sourceToText(d.record.datagram.sourceIP, source), dump);
  abandonDatagram(kRecoveryUnrecognised);
}

void lengthMismatch(const Decoder& d, const char* structName, uint32_t length, const uint8_t* start) {
  uint64_t found = d.reader.consumedSince(start);
  d.record.datagram.diagnostics->add("%s length error (expected %d, found %d)\n", structName, static_cast<int>(length),
                                     static_cast<int>(found));
  abandonDatagram(kRecoveryLengthMismatch);
}

uint32_t readAddress(Decoder& d, Address& a) {
  a.type = d.reader.u32();
  switch (a.type) {
    case kAddressUnknown: std::memset(a.bytes, 0, sizeof a.bytes); break;
    case kAddressIPv4: std::memcpy(a.bytes, d.reader.takeBytes(4), 4); break;
    case kAddressIPv6: std::memcpy(a.bytes, d.reader.takeBytes(16), 16); break;
    // The length of an address of another type is not known.
    default: decodeError(d, "unknown address type");
  }
  return a.type;
}

void decodeString(Decoder& d, FieldKey key, char* buf, size_t size) {
  uint32_t length = d.reader.readString(buf, size);
  // `length` is the count on the wire and may exceed the buffer: 300 with a size of 200 hands over
  // 199 characters.
  if (length != 0) d.strBytes(key, buf, length < size - 1 ? length : size - 1);
}

void skipUnknown(Decoder& d, const char* structName, uint32_t len, uint32_t tag) {
  if (FieldSink* f = d.fields()) {
    char tagText[24];
    ShortText line;
    line.add("skipping unknown ").add(structName).add(": ").add(tagToText(tag, tagText)).add(" len=");
    line.addSigned(static_cast<int32_t>(len));
    f->note(line.view());
  }
  // Skipped with or without a field output, or the next read would start inside the unknown
  // structure.
  d.reader.skipBytes(len);
}
