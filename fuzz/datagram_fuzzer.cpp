// libFuzzer target: one datagram through the driver in every output mode,
// then once more in the converting modes with the VLAN filter, -x, a pcap
// record pad, -e and -s set. Each mode has its own decoder and outputs,
// built once; their output goes to memory. Every line of the JSON lines
// modes must be one JSON object (checked by a small strict reader below);
// anything else aborts. NetFlow goes to a non-blocking
// socket pair that nobody reads: once its buffer is full, sends fail
// quietly.
#include <sys/socket.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "datagram/driver.h"
#include "decode/decoder.h"
#include "output/export/netflow.h"
#include "output/transport/output_buffer.h"
#include "output/outputs.h"

namespace {

std::string sink;
std::string jsonSink;

// A strict reader of one JSON value (RFC 8259) that only says whether the
// text is one; depth is bounded so that no input can exhaust the stack.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view s) : s_(s) {}
  bool object() {
    space();
    if (!at('{') || !value(0)) return false;
    space();
    return p_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 32;
  bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }
  bool take(char c) {
    space();
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  void space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) ++p_;
  }
  bool word(std::string_view w) {
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  bool digits() {
    size_t start = p_;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    return p_ > start;
  }
  bool number() {
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++p_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }
  // The bytes after lead byte `c` of a UTF-8 sequence (RFC 3629): the
  // sequence complete, neither overlong nor a surrogate nor above
  // U+10FFFF.
  bool utf8Tail(unsigned char c) {
    size_t more;
    uint32_t v, least;
    if (c >= 0xC0 && c < 0xE0) {
      more = 1, v = c & 0x1Fu, least = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
      more = 2, v = c & 0x0Fu, least = 0x800;
    } else if (c >= 0xF0 && c < 0xF8) {
      more = 3, v = c & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    for (size_t i = 0; i < more; ++i, ++p_) {
      if (p_ >= s_.size() || (static_cast<unsigned char>(s_[p_]) & 0xC0) != 0x80) return false;
      v = (v << 6) | (static_cast<unsigned char>(s_[p_]) & 0x3Fu);
    }
    return v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
  }
  bool string() {
    ++p_;
    while (p_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[p_++]);
      if (c == '"') return true;
      // Control bytes (DEL too) must be escaped, and other bytes above
      // 0x7f must form valid UTF-8.
      if (c < 0x20 || c == 0x7f) return false;
      if (c > 0x7f) {
        if (!utf8Tail(c)) return false;
        continue;
      }
      if (c != '\\') continue;
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++p_)
          if (p_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[p_]))) return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool value(int depth) {
    if (depth > kMaxDepth) return false;
    space();
    if (p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{':
        ++p_;
        if (take('}')) return true;
        do {
          space();
          if (!at('"') || !string() || !take(':') || !value(depth + 1)) return false;
        } while (take(','));
        return take('}');
      case '[':
        ++p_;
        if (take(']')) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (take(','));
        return take(']');
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  std::string_view s_;
  size_t p_ = 0;
};

void checkJsonLines(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      std::fprintf(stderr, "JSON line without its newline\n");
      std::abort();
    }
    std::string_view line(text.data() + start, end - start);
    if (!JsonCheck(line).object()) {
      std::fprintf(stderr, "not a JSON object: %.*s\n", static_cast<int>(line.size()), line.data());
      std::abort();
    }
    start = end + 1;
  }
}

// One decoder with the outputs of its settings.
struct ModeDecoder {
  ModeDecoder(const Settings& s, NetflowExporter& exporter, int64_t time)
      : settings(s),
        captureTime(time),
        buffer(s.outputMode == kOutputJson ? &jsonSink : &sink),
        outputs(settings, buffer, &exporter),
        decoder(settings.vlanFilter, outputs.fields(), outputs.samples()) {}

  Settings settings;
  int64_t captureTime;
  OutputBuffer buffer;
  Outputs outputs;
  Decoder decoder;
};

std::unique_ptr<NetflowExporter> exporter;
std::vector<std::unique_ptr<ModeDecoder>> decoders;

Settings inMode(Settings s, OutputMode mode) {
  s.outputMode = mode;
  return s;
}

Settings filtered() {
  Settings f;
  f.vlanFilter.active = true;
  for (int vlan = 0; vlan < kVlanFilterEntries; vlan += 2) f.vlanFilter.selected[vlan] = 1;
  f.omitPayload = true;
  f.pcapRecordPad = 4;
  f.netflowUsePeerAs = true;
  f.netflowNoScaling = true;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
  exporter = std::make_unique<NetflowExporter>(pair[0]);

  const Settings defaults;
  for (OutputMode mode :
       {kOutputText, kOutputPcap, kOutputLines, kOutputNetFlow, kOutputForward, kOutputHttpLog, kOutputJson,
        kOutputFlowProtobuf, kOutputFlowJson})
    decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, mode), *exporter, 0));
  decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, kOutputText), *exporter, 1700000000));
  decoders.push_back(std::make_unique<ModeDecoder>(inMode(defaults, kOutputJson), *exporter, 1700000000));
  for (OutputMode mode : {kOutputPcap, kOutputLines, kOutputNetFlow, kOutputHttpLog, kOutputJson})
    decoders.push_back(std::make_unique<ModeDecoder>(inMode(filtered(), mode), *exporter, 0));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // larger than any UDP datagram
  const Address source{kAddressIPv4, {192, 0, 2, 1}};
  for (auto& mode : decoders) {
    decodeDatagram(mode->decoder, Datagram{data, static_cast<uint32_t>(size), source, mode->captureTime, mode->captureTime * 1000000});
    mode->buffer.flush();
  }
  checkJsonLines(jsonSink);
  jsonSink.clear();
  sink.clear();
  return 0;
}
