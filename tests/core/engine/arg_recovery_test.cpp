#include "core/engine/arg_recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/plugins/tool_error.h"
#include "core/util/utf8.h"
#include "core/wire/strict_json.h"
#include "support/log_capture.h"

namespace quorvel {
namespace {

using testing::LogCapture;
using testing::LogEntry;

const std::string kBom = "\xEF\xBB\xBF";

bool wraps(const std::string& text, const std::string& prefix, const std::string& suffix) {
  return text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) && text.ends_with(suffix);
}

// Names the cascade step a log line reports, so that a table can list the lines it expects.
std::string step_of(const LogEntry& entry) {
  if (entry.level == "WARNING" && wraps(entry.message, "⚠️ JSON解析失败: ", "，尝试修复..."))
    return "first failed";
  if (entry.level == "SUCCESS" && entry.message == "✅ JSON修复成功") return "repaired";
  if (entry.level == "WARNING" &&
      wraps(entry.message, "⚠️ JSON修复后仍失败: ", "，尝试备用解析方法...")) {
    return "repair failed";
  }
  if (entry.level == "SUCCESS" && entry.message == "✅ 使用备用方法解析成功") return "literal";
  return "unexpected " + entry.level + ": " + entry.message;
}

std::vector<std::string> steps_of(const LogCapture& capture) {
  std::vector<std::string> steps;
  for (const LogEntry& entry : capture.entries()) steps.push_back(step_of(entry));
  return steps;
}

const std::vector<std::string> kRepaired = {"first failed", "repaired"};
const std::vector<std::string> kLiteral = {"first failed", "repair failed", "literal"};
const std::vector<std::string> kAllParsesFailed = {"first failed", "repair failed"};

struct CascadeCase {
  std::string name;
  std::string raw;
  std::optional<std::string> result;  // compact JSON text; empty for a give-up
  std::vector<std::string> steps;
};

const std::vector<CascadeCase> kCascadeCases = {
    {"raw line feed in a value", "{\"content\": \"line1\nline2\"}", R"({"content":"line1\nline2"})",
     kRepaired},
    {"white space before the value and a line feed in it", "{\"k\":\n\t\"v\nw\"}", R"({"k":"v\nw"})",
     kRepaired},
    {"carriage return, line feed and tab", "{\"a\": \"x\r\ny\tz\"}", R"({"a":"x\r\ny\tz"})", kRepaired},
    {"byte order mark", kBom + R"({"a": 1})", R"({"a":1})", kRepaired},
    {"single quotes and True", "{'path': 'a.txt', 'append': True}", R"({"path":"a.txt","append":true})",
     kLiteral},
    {"trailing comma", R"({"a": 1,})", R"({"a":1})", kLiteral},
    {"lower-case true defeats the literal", R"({"a": true, 'b': 1})", R"({"a":true})", kAllParsesFailed},
    {"cut off after a quoted number", R"({"n": "42")", R"({"n":42})", kAllParsesFailed},
    {"negative, real and upper-case TRUE", R"({"n": -5, "x": 1.5, "s": "TRUE")", R"({"s":true,"x":1})",
     kAllParsesFailed},
    {"cut off inside the second value", "{\"file_name\": \"a.txt\", \"content\": \"x = 1\ny = 2",
     R"({"file_name":"a.txt"})", kAllParsesFailed},
    {"escaped quote ends the repaired value", "{\"code\": \"print(\\\"hi\\\")\nx=1\"}",
     R"({"code":"print(\\"})", kAllParsesFailed},
    {"line feed after a backslash stays raw", "{\"a\": \"x\\\\\ny\"}", R"({"a":"x\\\\\ny"})",
     kAllParsesFailed},
    {"text after the closing brace", R"({"a": "x"} trailing)", R"({"a":"x"})", kAllParsesFailed},
    {"empty text gives up", "", std::nullopt, kAllParsesFailed},
    {"array parses as it is", "[1, 2]", "[1,2]", {}},
    {"repeated key keeps its place and takes the last value",
     R"({"a": 1, "b": 2, "a": 3})",
     R"({"a":3,"b":2})",
     {}},
    {"a literal of another kind", "'just text'", R"("just text")", kLiteral},
    {"key that never closes", "{\"" + std::string(100'000, 'k'), std::nullopt, kAllParsesFailed},
    {"unterminated run of backslashes", "{\"a\": \"" + std::string(100'000, '\\'), std::nullopt,
     kAllParsesFailed},
    {"a million open brackets", std::string(1'000'000, '['), std::nullopt, kAllParsesFailed},
    {"a million closed brackets", std::string(1'000'000, '[') + std::string(1'000'000, ']'), std::nullopt,
     kAllParsesFailed},
};

TEST(RecoverArgumentsTest, FollowsTheCascade) {
  for (const CascadeCase& c : kCascadeCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    const RecoveredArgs recovered = recover_arguments(c.raw, capture.callback());
    EXPECT_EQ(steps_of(capture), c.steps);
    if (c.result) {
      ASSERT_TRUE(recovered.value.has_value());
      EXPECT_EQ(recovered.value->dump(), *c.result);
      EXPECT_EQ(recovered.first_error, "");
    } else {
      EXPECT_FALSE(recovered.value.has_value());
      ASSERT_FALSE(capture.entries().empty());
      EXPECT_EQ(capture.entries().front().message,
                "⚠️ JSON解析失败: " + recovered.first_error + "，尝试修复...");
    }
  }
}

TEST(RecoverArgumentsTest, ParserMessagesAreShortSingleLines) {
  const std::vector<std::string> texts = {
      "",
      "{\"" + std::string(100'000, 'k'),
      "{\"a\": \"" + std::string(100'000, '\n'),
      std::string(5000, '[') + std::string(5000, ']'),
  };
  for (const std::string& text : texts) {
    const RecoveredArgs recovered = recover_arguments(text, {});
    ASSERT_FALSE(recovered.value.has_value());
    SCOPED_TRACE(recovered.first_error);
    EXPECT_NE(recovered.first_error, "");
    EXPECT_EQ(recovered.first_error.find('\n'), std::string::npos);
    EXPECT_LT(utf8::code_point_count(recovered.first_error), 300u);
  }
  EXPECT_EQ(parse_strict_json(kBom + "{}").error,
            "parse error at line 1, column 1: unexpected byte order mark U+FEFF");
}

TEST(RecoverArgumentsTest, UnhashableKeyAbandonsTheCall) {
  const struct {
    std::string raw;
    std::string message;
  } cases[] = {
      {"{['a']: 1}", "unhashable type: 'list'"},
      {"{{}: 1}", "unhashable type: 'dict'"},
      {"{(1, [2]): 3}", "unhashable type: 'list'"},
      {"{'ok': 1, ('x', {}): 3}", "unhashable type: 'dict'"},
      // Python builds the inner dict first.
      {"{[1]: {{}: 1}}", "unhashable type: 'dict'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    LogCapture capture;
    try {
      recover_arguments(c.raw, capture.callback());
      ADD_FAILURE() << "no error";
    } catch (const ToolError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kType);
      EXPECT_STREQ(error.what(), c.message.c_str());
    }
    EXPECT_EQ(steps_of(capture), kAllParsesFailed);
  }
  // A text that is no literal at all fails before any key is looked at.
  EXPECT_EQ(parse_relaxed_literal("{[1]: x}"), std::nullopt);
}

struct LiteralCase {
  std::string text;
  std::optional<std::string> result;  // compact JSON text; empty when the text is no literal
};

const std::vector<LiteralCase> kLiteralCases = {
    // Containers.
    {"{'a': 1, 'b': [1, 2,], }", R"({"a":1,"b":[1,2]})"},
    {"{}", "{}"},
    {"[]", "[]"},
    {"[1, 'x', None, True, False]", R"([1,"x",null,true,false])"},
    {"()", "[]"},
    {"(1,)", "[1]"},
    {"(1)", "1"},
    {"(1, 2,)", "[1,2]"},
    {"((1, 2), [3])", "[[1,2],[3]]"},
    {"{'a': 1, 'b': 2, 'a': 3}", R"({"a":3,"b":2})"},
    {"# lead\n{'a': 1,  # one\n 'b': 2}\n# tail", R"({"a":1,"b":2})"},
    {" \t\f\n[1]\n\n", "[1]"},
    // Keys that are not texts take their Python display form.
    {"{1: 'a', 2.5: 'b', None: 'c', True: 'd', (1, 'x'): 'e', (): 'f', ('y',): 'g', -3: 'h', 'a' 'b': 'i'}",
     R"js({"1":"a","2.5":"b","None":"c","True":"d","(1, 'x')":"e","()":"f","('y',)":"g","-3":"h","ab":"i"})js"},
    // Texts.
    {"'a'", R"("a")"},
    {"\"it's\"", R"("it's")"},
    {"'''a\nb'''", R"("a\nb")"},
    {"\"\"\"say \"hi\" \"\"\"", R"("say \"hi\" ")"},
    {"'''a\r\nb\rc'''", R"("a\nb\nc")"},
    {R"('\\ \' \" \n \r \t \a \b \f \v')", R"("\\ ' \" \n \r \t \u0007 \b \f \u000b")"},
    {R"('\101\0\1010')", R"("A\u0000A0")"},
    {R"('\x41\u00e9\U0001F600')", "\"Aé😀\""},
    {"'a\\\nb'", R"("ab")"},
    {R"('\q\8')", R"("\\q\\8")"},
    {R"('\ud800\udc00')", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"'a' \"b\" '''c'''", R"("abc")"},
    {"['a'  # between\n 'b']", R"(["ab"])"},
    {R"(u'a' r'\n' R'\'')", R"("a\\n\\'")"},
    {"''", R"("")"},
    // Numbers.
    {"42", "42"},
    {"-5", "-5"},
    {"+7", "7"},
    {"[- 5]", "[-5]"},
    {"0x1F", "31"},
    {"0o17", "15"},
    {"0B101", "5"},
    {"1_000", "1000"},
    {"0x_ff", "255"},
    {"00", "0"},
    {"1.5", "1.5"},
    {".5", "0.5"},
    {"5.", "5.0"},
    {"1e3", "1000.0"},
    {"-2.5E-1", "-0.25"},
    {"1_0.2_5e0_1", "102.5"},
    {"1e-400", "0.0"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"18446744073709551615", "18446744073709551615"},
    {"18446744073709551616", "1.8446744073709552e+19"},
    {"0x10000000000000000", "1.8446744073709552e+19"},
    // Words.
    {"True", "true"},
    {"False", "false"},
    {"None", "null"},
    // Anything else.
    {"", std::nullopt},
    {"true", std::nullopt},
    {"null", std::nullopt},
    {"name", std::nullopt},
    {"Truex", std::nullopt},
    {"1 + 2", std::nullopt},
    {"f(1)", std::nullopt},
    {"{'a' 1}", std::nullopt},
    {"{'a': 1 'b': 2}", std::nullopt},
    {"[1 2]", std::nullopt},
    {"[,]", std::nullopt},
    {"{,}", std::nullopt},
    {"(,)", std::nullopt},
    {"[1,,]", std::nullopt},
    {"1, 2", std::nullopt},
    {"{'a': 1} x", std::nullopt},
    {"'a\nb'", std::nullopt},
    {"'abc", std::nullopt},
    {"'''abc''", std::nullopt},
    {"'a\\", std::nullopt},
    {std::string("'nul\0'", 6), std::nullopt},
    {"007", std::nullopt},
    {"0_7", std::nullopt},
    {"1__0", std::nullopt},
    {"1_", std::nullopt},
    {"1._5", std::nullopt},
    {"1e", std::nullopt},
    {"0x", std::nullopt},
    {"0b2", std::nullopt},
    {"0o8", std::nullopt},
    {"1abc", std::nullopt},
    {"--5", std::nullopt},
    {"-True", std::nullopt},
    {"1j", std::nullopt},
    {"...", std::nullopt},
    {"{1, 2}", std::nullopt},
    {"b'x'", std::nullopt},
    {"f'x'", std::nullopt},
    {R"('\x4')", std::nullopt},
    {R"('\N{EM DASH}')", std::nullopt},
    {R"('\U00110000')", std::nullopt},
    {"\xEF\xBB\xBF{}", std::nullopt},
};

TEST(RelaxedLiteralTest, ReadsPythonLiterals) {
  for (const LiteralCase& c : kLiteralCases) {
    SCOPED_TRACE(c.text);
    const std::optional<Json> value = parse_relaxed_literal(c.text);
    if (c.result) {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(value->dump(), *c.result);
    } else {
      EXPECT_EQ(value, std::nullopt) << value->dump();
    }
  }
}

TEST(RelaxedLiteralTest, NumberEdges) {
  const std::optional<Json> huge = parse_relaxed_literal("[1e400, -1e400, -0.0]");
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf((*huge)[0].get<double>()) && (*huge)[0].get<double>() > 0);
  EXPECT_TRUE(std::isinf((*huge)[1].get<double>()) && (*huge)[1].get<double>() < 0);
  EXPECT_TRUE(std::signbit((*huge)[2].get<double>()));
  EXPECT_TRUE(parse_relaxed_literal("1" + std::string(400, '0'))->is_number_float());
}

TEST(RelaxedLiteralTest, NestingIsBoundedLikePython) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_relaxed_literal(nested(kMaxLiteralNesting)).has_value());
  EXPECT_FALSE(parse_relaxed_literal(nested(kMaxLiteralNesting + 1)).has_value());
  EXPECT_FALSE(parse_relaxed_literal(std::string(1'000'000, '(')).has_value());
  EXPECT_FALSE(parse_relaxed_literal(nested(1'000'000)).has_value());
}

struct FixCase {
  std::string name;
  std::string text;
  std::string fixed;
};

const std::vector<FixCase> kFixCases = {
    {"one space after the colon", R"({"a":"b"})", R"({"a": "b"})"},
    {"any white space collapses to one space", "{\"a\": \n\t\r\v\f\xE3\x80\x80\xC2\x85 \"b\"}",
     R"({"a": "b"})"},
    {"a character that is not white space", "{\"a\":\xE2\x80\x8B\"b\"}", "{\"a\":\xE2\x80\x8B\"b\"}"},
    {"line feed, carriage return, tab", "{\"a\": \"1\n2\r3\t4\"}", R"({"a": "1\n2\r3\t4"})"},
    {"each control character separately", "{\"a\": \"\n\n\t\t\"}", R"({"a": "\n\n\t\t"})"},
    {"a backslash before keeps them raw", "{\"a\": \"x\\\ny\\\rz\\\t\"}", "{\"a\": \"x\\\ny\\\rz\\\t\"}"},
    {"passes see the result of the one before", "{\"a\": \"a\\\r\n\"}", "{\"a\": \"a\\\r\\n\"}"},
    {"key with a line feed is kept, value repaired", "{\"a\nb\": \"c\nd\"}", "{\"a\nb\": \"c\\nd\"}"},
    {"several pairs and the text between", "{\"a\":\"1\n\", \"n\": 5, \"b\" :\"x\", \"c\":  \"\t\"}",
     "{\"a\": \"1\\n\", \"n\": 5, \"b\" :\"x\", \"c\": \"\\t\"}"},
    {"value without closing quote", "{\"a\": \"x\ny", "{\"a\": \"x\ny"},
    {"value ends at an escaped quote", "{\"c\": \"p(\\\"hi\\\")\nx\"}", "{\"c\": \"p(\\\"hi\\\")\nx\"}"},
    {"one byte order mark goes", kBom + kBom + "{}", kBom + "{}"},
    {"a mark elsewhere stays", " " + kBom, " " + kBom},
    {"empty", "", ""},
};

TEST(FixJsonStringTest, RepairsKeyValuePairs) {
  for (const FixCase& c : kFixCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_fix_json_string(c.text), c.fixed);
  }
}

struct FallbackCase {
  std::string name;
  std::string text;
  std::string result;  // compact JSON text
};

const std::vector<FallbackCase> kFallbackCases = {
    {"quoted, digits and booleans, in pattern order", R"({"b": true, "a": 7, "s": "x")",
     R"({"s":"x","a":7,"b":true})"},
    {"later find replaces the value, keeps the place", R"("a": "1", "b": "x", "a": 2)", R"({"a":2,"b":"x"})"},
    {"quoted digits and booleans are converted", R"("n": "007", "t": "True", "f": "fAlSe")",
     R"({"n":7,"t":true,"f":false})"},
    {"minus sign and fraction", R"("n": -5, "x": 1.5)", R"({"x":1})"},
    {"capitalised words are not booleans", R"("t": True, "n": null)", "{}"},
    {"space before the colon", R"("a" : "b")", "{}"},
    {"empty value stays text", R"("e": "")", R"({"e":""})"},
    {"Unicode decimal digits", "\"q\": \"\xD9\xA4\xD9\xA2\", \"u\": \xEF\xBC\x97", R"({"q":42,"u":7})"},
    {"superscript digits stay text", "\"p\": \"\xC2\xB2\"", "{\"p\":\"\xC2\xB2\"}"},
    {"digits beyond 64 bits", R"("big": "123456789012345678901234567890")",
     R"({"big":1.2345678901234568e+29})"},
    {"Unicode white space after the colon", "\"a\":\xE3\x80\x80\"x\"", R"({"a":"x"})"},
    {"key spanning a line break", "\"a\nb\": \"c\"", R"({"a\nb":"c"})"},
    {"nothing to find", "[1, 2]", "{}"},
};

TEST(ParseArgsFallbackTest, FindsPairs) {
  for (const FallbackCase& c : kFallbackCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_parse_args_fallback(c.text).dump(), c.result);
  }
}

TEST(StrictJsonTest, NestingLimit) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_strict_json(nested(kMaxJsonNesting)).value.has_value());
  const StrictJsonResult too_deep = parse_strict_json(nested(kMaxJsonNesting + 1));
  EXPECT_FALSE(too_deep.value.has_value());
  EXPECT_EQ(too_deep.error, "parse error: nesting deeper than 1000 levels");
}

TEST(StrictJsonTest, RejectsWhatRfc8259Rejects) {
  for (const char* text : {"{\"a\": \"x\ty\"}", "{\"a\": 1} x", "{'a': 1}", "NaN", "[1,]", "\"\\ud800\""}) {
    SCOPED_TRACE(text);
    const StrictJsonResult result = parse_strict_json(text);
    EXPECT_FALSE(result.value.has_value());
    EXPECT_NE(result.error, "");
  }
  EXPECT_EQ(parse_strict_json(" {\"a\": [1, -2, 3.5, null]} \n").value->dump(), R"({"a":[1,-2,3.5,null]})");
}

}  // namespace
}  // namespace quorvel
