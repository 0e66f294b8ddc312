/*
 * Appends metrics text to a string the caller owns. A page is built by calls in a fixed order:
 * family() for the header lines, then for each sample beginSample(), any label() calls and one
 * value(), which closes the label braces and ends the line. The writer does not check this order;
 * anyLabel_ just carries the brace state from one call to the next.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `s`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF),
// or 0.
size_t utf8SequenceLength(std::string_view s) {
  // Reads byte 0 unchecked, so `s` must not be empty; appendLabelValue() calls it with at least
  // one byte left.
  auto byte = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto continuation = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const uint8_t b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return continuation(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (b == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (b == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (b == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (b == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void ExpositionWriter::appendLabelValue(std::string& out, std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      size_t n = utf8SequenceLength(value.substr(i));
      // Skips a single byte, so valid text right after a broken sequence survives: E2 41 becomes
      // U+FFFD followed by "A".
      if (n == 0) {
        out += kReplacement;
        ++i;
        continue;
      }
      out.append(value.data() + i, n);
      i += n;
      continue;
    }
    ++i;
  }
}

void ExpositionWriter::appendHelp(std::string& out, std::string_view help) {
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void ExpositionWriter::family(std::string_view name, std::string_view help, MetricType type) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  appendHelp(out_, help);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += type == MetricType::counter ? " counter\n" : " gauge\n";
}

void ExpositionWriter::beginSample(std::string_view name) {
  out_ += name;
  inLabels_ = true;
  anyLabel_ = false;
}

void ExpositionWriter::label(std::string_view name, std::string_view value) {
  out_ += anyLabel_ ? ',' : '{';
  anyLabel_ = true;
  out_ += name;
  out_ += "=\"";
  appendLabelValue(out_, value);
  out_ += '"';
}

void ExpositionWriter::closeLabels() {
  // Without labels no brace was opened, so the line is just the name, a space and the value.
  if (anyLabel_) out_ += '}';
  out_ += ' ';
  inLabels_ = false;
}

void ExpositionWriter::value(uint64_t v) {
  closeLabels();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out_.append(digits, end);
  out_ += '\n';
}

void ExpositionWriter::value(double v) { real(v); }
void ExpositionWriter::value(float v) { real(v); }

// Kept generic so that a float is formatted as a float: widened to double first, 0.1f would come
// out as 0.10000000149011612.
template <typename Real>
void ExpositionWriter::real(Real v) {
  closeLabels();
  // Handled before to_chars, which would spell these values "nan" and "inf".
  if (std::isnan(v)) {
    out_ += "NaN\n";
    return;
  }
  if (std::isinf(v)) {
    out_ += v > 0 ? "+Inf\n" : "-Inf\n";
    return;
  }
  char digits[32];
  // A whole number in plain digits (125000000, not 1.25e+08).
  const bool whole = std::trunc(v) == v && std::fabs(v) < Real(1e15);
  auto end = whole ? std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed).ptr
                   : std::to_chars(digits, digits + sizeof digits, v).ptr;
  out_.append(digits, end);
  out_ += '\n';
}
