// The Prometheus text exposition format (version 0.0.4): each metric
// family as its HELP and TYPE lines followed by its samples, label values
// escaped and made valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class MetricType { counter, gauge };

class ExpositionWriter {
 public:
  explicit ExpositionWriter(std::string& out) : out_(out) {}

  // The HELP and TYPE lines of a family; its samples follow.
  void family(std::string_view name, std::string_view help, MetricType type);

  // A sample of the family begun last: its name (the family's), then its
  // labels one by one, then its value.
  void beginSample(std::string_view name);
  void label(std::string_view name, std::string_view value);
  void value(uint64_t v);
  void value(double v);
  // A single-precision value, written in the fewest digits that read back
  // as it (0.1f as 0.1).
  void value(float v);

  // The value of a label as the format wants it: a backslash, a double
  // quote and a line feed escaped; bytes that are not UTF-8 replaced by
  // U+FFFD, since a scraper refuses the whole page for one of them.
  static void appendLabelValue(std::string& out, std::string_view value);
  // HELP text: a backslash and a line feed escaped.
  static void appendHelp(std::string& out, std::string_view help);

 private:
  void closeLabels();
  template <typename Real>
  void real(Real v);

  std::string& out_;
  bool inLabels_ = false;
  bool anyLabel_ = false;
};
