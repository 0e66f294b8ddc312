// The text exposition format writer: HELP and TYPE lines, samples with
// and without labels, escaping, and the forms of the values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/exposition.h"

namespace {

TEST(MetricsExposition, FamiliesAndSamplesAsTheFormatWritesThem) {
  std::string out;
  ExpositionWriter w(out);
  w.family("sflowdump_datagrams_received_total", "Datagrams received.", MetricType::counter);
  w.beginSample("sflowdump_datagrams_received_total");
  w.value(uint64_t{42});
  w.family("sflowdump_if_oper_up", "1 when up.", MetricType::gauge);
  w.beginSample("sflowdump_if_oper_up");
  w.label("agent", "192.0.2.1");
  w.label("ifindex", "3");
  w.value(uint64_t{1});
  w.beginSample("sflowdump_if_oper_up");
  w.label("agent", "2001:db8::1");
  w.value(uint64_t{0});
  EXPECT_EQ(out,
            "# HELP sflowdump_datagrams_received_total Datagrams received.\n"
            "# TYPE sflowdump_datagrams_received_total counter\n"
            "sflowdump_datagrams_received_total 42\n"
            "# HELP sflowdump_if_oper_up 1 when up.\n"
            "# TYPE sflowdump_if_oper_up gauge\n"
            "sflowdump_if_oper_up{agent=\"192.0.2.1\",ifindex=\"3\"} 1\n"
            "sflowdump_if_oper_up{agent=\"2001:db8::1\"} 0\n");
}

// Label values: backslash, double quote and line feed escaped; UTF-8 kept;
// each byte that does not begin a well-formed UTF-8 sequence becomes
// U+FFFD (EF BF BD).
TEST(MetricsExposition, LabelValuesEscapedAndMadeValidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string value;
    std::string written;
  } cases[] = {
      {"eth0", "eth0"},
      {"", ""},
      {"C:\\port", "C:\\\\port"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\there"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                 // U+00E9
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},               // U+20AC
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // U+1F600
      {"a\xC3", "a" + fffd},                          // cut short
      {"\xC3(", fffd + "("},                          // not a continuation
      {"\xC0\xAF", fffd + fffd},                      // overlong '/'
      {"\xE0\x80\xAF", fffd + fffd + fffd},           // overlong '/'
      {"\xED\xA0\x80", fffd + fffd + fffd},           // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xFF", fffd},
      {"\x80", fffd},
  };
  for (const Case& c : cases) {
    std::string out;
    ExpositionWriter::appendLabelValue(out, c.value);
    EXPECT_EQ(out, c.written) << "value bytes: " << c.value;
  }
}

TEST(MetricsExposition, HelpEscapesBackslashAndLineFeedOnly) {
  std::string out;
  ExpositionWriter w(out);
  w.family("m", "a \\ b\n\"c\"", MetricType::gauge);
  EXPECT_EQ(out, "# HELP m a \\\\ b\\n\"c\"\n# TYPE m gauge\n");
}

TEST(MetricsExposition, ValuesInTheirShortestForm) {
  struct Case {
    double value;
    const char* written;
  } doubles[] = {
      {0.5, "m 0.5\n"},
      {1.5, "m 1.5\n"},
      {0.001, "m 0.001\n"},
      {1798833122.644, "m 1798833122.644\n"},
      {125000000.0, "m 125000000\n"},
      {-3.0, "m -3\n"},
      {1e300, "m 1e+300\n"},
      {std::numeric_limits<double>::quiet_NaN(), "m NaN\n"},
      {std::numeric_limits<double>::infinity(), "m +Inf\n"},
      {-std::numeric_limits<double>::infinity(), "m -Inf\n"},
  };
  for (const Case& c : doubles) {
    std::string out;
    ExpositionWriter w(out);
    w.beginSample("m");
    w.value(c.value);
    EXPECT_EQ(out, c.written);
  }
  std::string out;
  ExpositionWriter w(out);
  w.beginSample("m");
  w.value(uint64_t{18446744073709551615u});
  w.beginSample("m");
  w.value(0.1f);  // a load average, sent in single precision
  EXPECT_EQ(out, "m 18446744073709551615\nm 0.1\n");
}

}  // namespace
