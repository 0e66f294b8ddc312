#include "decode/decoder.h"

void decodeString(Decoder& d, FieldKey key, char* buf, size_t size) {
  uint32_t length = readString(d.record, buf, size);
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
  skipBytes(d.record, len);
}
