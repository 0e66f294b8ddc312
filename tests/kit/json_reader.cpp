// The strict JSON reader (RFC 8259) of the tests and the fuzz targets;
// no GoogleTest here, so that the fuzz targets can link it.
#include "kit/json.h"

#include <set>

namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool document(Json& out) {
    if (!value(out, 0)) return false;
    space();
    return pos_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  void space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool take(char c) {
    space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    space();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.type = Json::Type::String;
      return string(out.text);
    }
    if (c == 't' || c == 'f') {
      out.type = Json::Type::Bool;
      out.boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') return literal("null");
    return number(out);
  }

  bool object(Json& out, int depth) {
    out.type = Json::Type::Object;
    ++pos_;
    std::set<std::string> keys;
    if (take('}')) return true;
    do {
      space();
      std::string key;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !string(key)) return false;
      if (!keys.insert(key).second) return false;
      if (!take(':')) return false;
      Json v;
      if (!value(v, depth + 1)) return false;
      out.members.push_back(Json::Member{std::move(key), std::move(v)});
    } while (take(','));
    return take('}');
  }

  bool array(Json& out, int depth) {
    out.type = Json::Type::Array;
    ++pos_;
    if (take(']')) return true;
    do {
      Json v;
      if (!value(v, depth + 1)) return false;
      out.items.push_back(std::move(v));
    } while (take(','));
    return take(']');
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Appends code point `v` as UTF-8; a lone surrogate (which the grammar
  // allows in an escape) as the three bytes of its number.
  static void appendUtf8(std::string& out, uint32_t v) {
    if (v < 0x80) {
      out += static_cast<char>(v);
    } else if (v < 0x800) {
      out += static_cast<char>(0xC0 | (v >> 6));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      out += static_cast<char>(0xE0 | (v >> 12));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (v >> 18));
      out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    }
  }

  // Four hex digits after "\u".
  bool hex4(uint32_t& v) {
    if (pos_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hexDigit(s_[pos_++]);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  // The code point of the UTF-8 sequence that starts with byte `c` (taken
  // already), its other bytes taken; false when the bytes are not UTF-8
  // (RFC 3629): a bad lead or continuation byte, a sequence cut short, an
  // overlong form, a surrogate, or a code point above U+10FFFF.
  bool utf8Sequence(unsigned char c, uint32_t& v) {
    size_t more;
    uint32_t least;
    if (c >= 0xC0 && c < 0xE0) {
      more = 1, v = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
      more = 2, v = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c < 0xF8) {
      more = 3, v = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    for (size_t i = 0; i < more; ++i) {
      if (pos_ >= s_.size()) return false;
      unsigned char b = static_cast<unsigned char>(s_[pos_++]);
      if ((b & 0xC0) != 0x80) return false;
      v = (v << 6) | (b & 0x3F);
    }
    return v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
  }

  // A string's text as UTF-8. The -j lines write a wire byte that is not
  // part of valid UTF-8 as the lone low surrogate U+DC00 + byte
  // ("surrogateescape"): such an escape becomes that byte again, so that
  // the text is the wire's bytes.
  bool string(std::string& out) {
    ++pos_;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t start = pos_ - 1;
        uint32_t v;
        if (!utf8Sequence(c, v)) return false;
        out += s_.substr(start, pos_ - start);
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t v;
          if (!hex4(v)) return false;
          if (v >= 0xDC80 && v <= 0xDCFF) {
            out += static_cast<char>(v - 0xDC00);
            break;
          }
          // A high surrogate and a low one after it: one code point.
          uint32_t low;
          if (v >= 0xD800 && v <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const size_t at = pos_;
            pos_ += 2;
            if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              appendUtf8(out, 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            pos_ = at;
          }
          appendUtf8(out, v);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(Json& out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    out.type = Json::Type::Number;
    out.text = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

const Json kNull;

}  // namespace

const Json* Json::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

const Json& Json::operator[](std::string_view key) const {
  const Json* v = find(key);
  return v ? *v : kNull;
}

const Json& Json::operator[](size_t index) const { return index < items.size() ? items[index] : kNull; }

std::optional<Json> parseJson(std::string_view text) {
  Json out;
  Reader reader(text);
  if (!reader.document(out)) return std::nullopt;
  return out;
}
