#include "core/util/python_repr.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace quorvel {
namespace {

using testing::run_python_oracle;

// JSON documents as the model or a tool may hand them over; Python's json module reads the same text.
const std::vector<std::string> kJsonDocuments = {
    R"("plain text")",
    R"("it's")",
    R"("say \"hi\"")",
    R"("both ' and \"")",
    R"("back\\slash and \\n literally")",
    R"("line\nfeed\rreturn\ttab")",
    R"("\u0000\u0001\u001b\u001f\u007f\u0080\u009f")",
    R"("\u00a0nbsp \u00ad soft hyphen \u00e9 \u00ff")",
    R"("\u200b zero width, \u2028 line sep, \u2029 para sep, \u3000 ideographic space, \ufeff bom")",
    R"("中文 日本語 한국어")",
    R"("emoji 😀 and \ud83d\ude80")",
    R"("unassigned \u0378, private \ue000, \ud83f\udffe, tag \udb40\udc01, last \udbff\udfff")",
    R"("")",
    R"("'")",
    R"("\"")",
    R"({"a": [1, -2, 3.5], "b'": {"c": null, "d": true, "e": false}, "": [], "\"q\"": {}})",
    R"([[["deep"]], {"k": "v\n"}, "x'y\"z"])",
    R"({"a": 1, "b": 2, "a": 3})",
    R"([])",
    R"({})",
    "0",
    "-0",
    "42",
    "-17",
    "9223372036854775807",
    "-9223372036854775808",
    "18446744073709551615",
    "1e16",
    "1e15",
    "1.5e-05",
    "0.0001",
    "0.1",
    "5.0",
    "-0.0",
    "1e308",
    "123456789012345678.0",
    "2.5E-3",
    "true",
    "false",
    "null",
};

constexpr const char* kReprOracle = R"(
import json, sys
values = [json.loads(text) for text in json.load(sys.stdin)]
print(json.dumps([[repr(v), str(v), type(v).__name__] for v in values]))
)";

TEST(PythonReprTest, MatchesPythonForParsedJson) {
  const Json expected = run_python_oracle(kReprOracle, kJsonDocuments);
  ASSERT_EQ(expected.size(), kJsonDocuments.size());
  for (std::size_t i = 0; i < kJsonDocuments.size(); ++i) {
    SCOPED_TRACE(kJsonDocuments[i]);
    const Json value = Json::parse(kJsonDocuments[i]);
    EXPECT_EQ(python_repr(value), expected[i][0].get<std::string>());
    EXPECT_EQ(python_str(value), expected[i][1].get<std::string>());
    EXPECT_EQ(python_type_name(value), expected[i][2].get<std::string>());
  }
}

TEST(PythonReprTest, InvalidUtf8BytesShowAsReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(python_quote("a\xFF"
                         "b\xE4\xB8"),
            "'a" + replacement + "b" + replacement + replacement + "'");
  EXPECT_EQ(python_quote("\xED\xA0\x80"), "'" + replacement + replacement + replacement + "'");
  EXPECT_EQ(python_repr(Json{{"k\xC0", "\x80"}}), "{'k" + replacement + "': '" + replacement + "'}");
}

std::string hex_float(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", value);
  return buffer;
}

std::vector<double> float_samples() {
  std::vector<double> samples = {0.0,
                                 -0.0,
                                 1e16,
                                 9999999999999998.0,
                                 1e15,
                                 1.5e-05,
                                 0.0001,
                                 0.00001,
                                 0.1,
                                 0.1 + 0.2,
                                 1.0 / 3.0,
                                 5.0,
                                 -2.5,
                                 100.0,
                                 123456789.125,
                                 1e22,
                                 1e23,
                                 9007199254740993.0,
                                 std::numeric_limits<double>::denorm_min(),
                                 DBL_MIN,
                                 DBL_MAX,
                                 -DBL_MAX,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 400; ++i) {
    // Any bit pattern, then values around the switch between fixed and exponent notation.
    samples.push_back(std::bit_cast<double>(random()));
    const auto mantissa = static_cast<double>(random() >> 11);
    samples.push_back(std::ldexp(mantissa, static_cast<int>(random() % 100) - 90));
    samples.push_back(static_cast<double>(random() % 100000) /
                      std::pow(10.0, static_cast<double>(random() % 8)));
  }
  return samples;
}

TEST(PythonReprTest, FloatReprMatchesPython) {
  const std::vector<double> samples = float_samples();
  Json hex_texts = Json::array();
  for (const double value : samples) hex_texts.push_back(hex_float(value));
  const Json expected = run_python_oracle(
      "import json, sys\nprint(json.dumps([repr(float.fromhex(h)) for h in json.load(sys.stdin)]))\n",
      hex_texts);
  ASSERT_EQ(expected.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(hex_texts[i].get<std::string>());
    EXPECT_EQ(python_float_repr(samples[i]), expected[i].get<std::string>());
  }
}

}  // namespace
}  // namespace quorvel
