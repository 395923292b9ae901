#include "core/plugins/builtin/text_encoding.h"

#include <gtest/gtest.h>

#include "core/plugins/builtin/wide_text.h"
#include "core/plugins/tool_error.h"
#include "support/python_oracle.h"

namespace quorvel {
namespace {

// The cast keeps bytes above 0x7f in the range 128 to 255. Where char is signed, 0xff would
// otherwise become -1, which Python's bytes() rejects.
std::vector<int> byte_values(const std::string& bytes) {
  std::vector<int> values;
  for (const char c : bytes) values.push_back(static_cast<unsigned char>(c));
  return values;
}

std::string from_values(const Json& values) {
  std::string bytes;
  for (const Json& value : values) bytes.push_back(static_cast<char>(value.get<int>()));
  return bytes;
}

// Letter case, hyphens, underscores, aliases and surrounding spaces vary, and each spelling has to
// find its encoder. Empty text under UTF-16 still gives output, the two-byte order mark, while the
// -le and -be names write no mark.
TEST(EncodeText, WritesTheBytesPythonWritesUnderTheSameName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"utf-8", "中文 text\n"}, {"UTF-8", "é"},         {"utf8", "x"},           {"U8", "😀"},
      {"utf-8-sig", "a"},       {"utf-16", "中文😀\n"},  {"UTF-16", ""},          {"utf-16-le", "ab"},
      {"utf_16_be", "ab😀"},     {"utf-32", "a😀"},       {"gbk", "中文，标点。"}, {"GBK", "中文"},
      {"cp936", "简体"},        {"gb2312", "中华人民"}, {"GB2312", "x"},         {"gb18030", "中文😀€"},
      {"big5", "中文繁體"},     {"Big5", "ab"},         {"latin-1", "café ÿ"},   {"Latin1", "x"},
      {"iso-8859-1", "é"},      {"ISO_8859_1", "é"},    {"ascii", "plain\n"},    {"ASCII", "x"},
      {"us-ascii", "x"},        {" utf-8 ", "x"},
  };
  Json input = Json::array();
  for (const auto& [encoding, text] : cases) input.push_back({text, encoding});
  const Json expected = testing::run_python_oracle(
      "import json, sys\n"
      "print(json.dumps([list(t.encode(e)) for t, e in json.load(sys.stdin)]))\n",
      input);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first + " " + cases[i].second);
    EXPECT_EQ(byte_values(encode_text(cases[i].second, cases[i].first)), expected[i].get<std::vector<int>>());
  }
}

// Python words one bad character and a run of them differently, so both occur: "naïve" fails at
// position 2, "ab中文" at positions 2-3. Positions count characters, not UTF-8 bytes.
TEST(EncodeText, UnencodableTextIsAValueErrorInPythonsWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ascii", "naïve"}, {"ascii", "ab中文"}, {"latin-1", "a€€b"},
      {"gb2312", "x€"},   {"big5", "😀"},       {"gbk", "a😀"},
  };
  Json input = Json::array();
  for (const auto& [encoding, text] : cases) input.push_back({text, encoding});
  const Json expected = testing::run_python_oracle(
      "import json, sys\n"
      "out = []\n"
      "for t, e in json.load(sys.stdin):\n"
      "    try:\n"
      "        t.encode(e); out.append(None)\n"
      "    except UnicodeEncodeError as error:\n"
      "        out.append(str(error))\n"
      "print(json.dumps(out))\n",
      input);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first + " " + cases[i].second);
    try {
      encode_text(cases[i].second, cases[i].first);
      ADD_FAILURE() << "encoded";
    } catch (const ToolError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kValue);
      EXPECT_EQ(std::string(error.what()), expected[i]);
    }
  }
}

// Near matches are not accepted: gbk2 fails although gbk exists. The empty name fails too, and its
// message ends after the colon and space.
TEST(EncodeText, AnUnknownNameIsALookupError) {
  for (const char* name : {"klingon", "", "utf-7x", "gbk2"}) {
    SCOPED_TRACE(name);
    try {
      encode_text("x", name);
      ADD_FAILURE() << "encoded";
    } catch (const ToolError& error) {
      const ClassifiedError classified = classify_error(error);
      EXPECT_FALSE(classified.first_group);
      EXPECT_EQ(classified.kind_name, "LookupError");
      EXPECT_EQ(classified.message, std::string("unknown encoding: ") + name);
    }
  }
}

// For each sample, what Python says: [its decode error or null, the bytes left once the invalid
// ones are dropped].
Json python_utf8_verdicts(const std::vector<std::string>& samples) {
  Json input = Json::array();
  for (const std::string& sample : samples) input.push_back(byte_values(sample));
  return testing::run_python_oracle(
      "import json, sys\n"
      "out = []\n"
      "for values in json.load(sys.stdin):\n"
      "    data = bytes(values)\n"
      "    try:\n"
      "        data.decode('utf-8'); error = None\n"
      "    except UnicodeDecodeError as e:\n"
      "        error = str(e)\n"
      "    out.append([error, list(data.decode('utf-8', 'ignore').encode('utf-8'))])\n"
      "print(json.dumps(out))\n",
      input);
}

TEST(Utf8Decoding, ErrorsAndIgnoredBytesMatchPython) {
  const std::vector<std::string> samples = {
      "plain",
      "a\xff",
      "ab\xe4\xbd",
      "\xe4\x41",
      "\xed\xa0\x80",
      "\xc0\x80",
      "\xf4\x90\x80\x80",
      "x\xf0\x9f\x98",
      "\xe0\x80\x80",
      "ok 中文 \x80 end",
      "\xef\xbb\xbf bom",
      "\xf5",
      "\xc2",
      "\xe2\x82",
      std::string(20, 'a') + "\xfe" + std::string(20, 'b'),
      // Long texts, checked many bytes at a time: faults deep inside and across the blocks' edges.
      [] {
        std::string text;
        for (int i = 0; i < 30; ++i) text += "中";
        return text + "\xed\xa0\x80 tail";
      }(),
      std::string(15, 'a') + "\xe4\xb8" + std::string(20, 'a'),
      std::string(14, 'a') + "\xe0\x9f\xbf" + std::string(20, 'a'),
      std::string(15, 'a') + "\xf4\x90\x80\x80" + std::string(20, 'b'),
      std::string(13, 'a') + "\xf0\x8f\xbf\xbf" + std::string(20, 'b'),
      std::string(40, 'x') + "नमस्ते 한국어 😀 नमस्ते 한국어 😀 \xc1\xbf",
      "한국어 텍스트 नमस्ते दुनिया 😀😀 한국어 텍스트 नमस्ते दुनिया 😀😀 end",
      "😀😀😀😀😀😀😀😀😀😀\x80",
      std::string(31, 'a') + "\xf5\x80\x80\x80" + std::string(20, 'a'),
  };
  const Json expected = python_utf8_verdicts(samples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<std::string> error = utf8_decode_error(samples[i]);
    EXPECT_EQ(error ? Json(*error) : Json(nullptr), expected[i][0]);
    EXPECT_EQ(without_invalid_utf8(samples[i]), from_values(expected[i][1]));
  }
}

// Every kind of sequence, whole and broken, at every place around the edges of the wide blocks (32
// bytes) and of their groups (128), among ASCII or among Chinese, and cut by the text's end.
std::vector<std::string> sequences_at_block_edges() {
  const std::vector<std::string> sequences = {
      "\xc2\x80",         "\xdf\xbf",         "\xe0\xa0\x80",     "\xed\x9f\xbf",
      "\xef\xbf\xbf",     "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\x80",
      "\xbf\xbf",         "\xc0\xaf",         "\xc1\xbf",         "\xc2",
      "\xe0\x9f\xbf",     "\xed\xa0\x80",     "\xe4\xb8",         "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf0\x9f\x98",     "\xff",
      "\xe4\x41\x41",     "\xc2\xc2\x80"};
  std::vector<std::string> samples;
  for (const std::string& filler : {std::string("a"), std::string("中")}) {
    for (const std::string& sequence : sequences) {
      for (const std::size_t at : {0, 1, 29, 30, 31, 32, 33, 94, 95, 96, 126, 127, 128, 129, 130}) {
        std::string text;
        while (text.size() < at) text += filler;
        text.resize(at, 'a');  // a Chinese filler cut to the place ends in ASCII
        samples.push_back(text + sequence);
        samples.push_back(text + sequence + std::string(40, 'b'));
        samples.push_back(text + sequence + "中文字符" + std::string(130, 'c'));
      }
    }
  }
  return samples;
}

TEST(Utf8Decoding, SequencesAtEveryBlockEdgeMatchPython) {
  const std::vector<std::string> samples = sequences_at_block_edges();
  const Json expected = python_utf8_verdicts(samples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(samples[i]));
    const std::optional<std::string> error = utf8_decode_error(samples[i]);
    EXPECT_EQ(error ? Json(*error) : Json(nullptr), expected[i][0]);
    EXPECT_EQ(is_valid_utf8(samples[i]), expected[i][0].is_null());
    EXPECT_EQ(without_invalid_utf8(samples[i]), from_values(expected[i][1]));
    if (wide::available()) {
      EXPECT_EQ(wide::valid_utf8(samples[i]), expected[i][0].is_null());
    }
    // A fault after valid text is located by the narrower check, which then reads all of it.
    if (expected[i][0].is_null()) {
      EXPECT_EQ(utf8_decode_error(samples[i] + "\xff"), "'utf-8' codec can't decode byte 0xff in position " +
                                                            std::to_string(samples[i].size()) +
                                                            ": invalid start byte");
    }
  }
}

// A carriage return with its line feed counts once, a lone one counts by itself. After c come a
// line feed, a lone return and a pair, hence three line feeds.
TEST(UniversalNewlines, CarriageReturnsBecomeLineFeeds) {
  EXPECT_EQ(with_universal_newlines("a\r\nb\rc\n\r\r\nd\r"), "a\nb\nc\n\n\nd\n");
  EXPECT_EQ(with_universal_newlines("none"), "none");
}

}  // namespace
}  // namespace quorvel
