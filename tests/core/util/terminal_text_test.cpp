#include "core/util/terminal_text.h"

#include <gtest/gtest.h>

#include "core/util/display_width.h"

namespace quorvel {
namespace {

TEST(TerminalSafe, ControlsAndDirectionChangesBecomeVisibleEscapes) {
  struct Case {
    std::string text;
    std::string kept;     // LineBreaks::kept
    std::string escaped;  // LineBreaks::escaped
  };
  const Case cases[] = {
      {"纯文本 plain", "纯文本 plain", "纯文本 plain"},
      {"a\nb\tc", "a\nb\tc", "a\\u000Ab\\u0009c"},
      {"line\r\nnext", "line\nnext", "line\\u000D\\u000Anext"},
      {"over\rwrite", "over\\u000Dwrite", "over\\u000Dwrite"},
      {"\x1b]52;c;aGk=\x07", "\\u001B]52;c;aGk=\\u0007", "\\u001B]52;c;aGk=\\u0007"},
      {"\x1b[8mhidden", "\\u001B[8mhidden", "\\u001B[8mhidden"},
      {"del\x7f", "del\\u007F", "del\\u007F"},
      {"\xc2\x9b"
       "2J",
       "\\u009B2J", "\\u009B2J"},
      {"\x9b"
       "2J",
       "\xEF\xBF\xBD"
       "2J",
       "\xEF\xBF\xBD"
       "2J"},
      {"\xe2\x80\xae"
       "txt.exe",
       "\\u202Etxt.exe", "\\u202Etxt.exe"},
      {"\xe2\x81\xa7"
       "x"
       "\xe2\x81\xa9",
       "\\u2067x\\u2069", "\\u2067x\\u2069"},
      {"\xd8\x9c"
       "alm",
       "\\u061Calm", "\\u061Calm"},
      {"\xe2\x80\x8f"
       "rlm",
       "\\u200Frlm", "\\u200Frlm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    EXPECT_EQ(terminal_safe(c.text), c.kept);
    EXPECT_EQ(terminal_safe(c.text, LineBreaks::escaped), c.escaped);
  }
}

TEST(TerminalSafeStream, ACharacterOrALineBreakSplitBetweenPiecesIsFilteredWhole) {
  struct Case {
    std::vector<std::string> pieces;
    std::string written;
  };
  const Case cases[] = {
      {{"中", "文"}, "中文"},          {{"\xe4", "\xb8\xad"}, "中"},
      {{"\xe4\xb8", "\xad!"}, "中!"},  {{"a\r", "\nb"}, "a\nb"},
      {{"a\r", "b"}, "a\\u000Db"},     {{"\xc2", "\x9b"}, "\\u009B"},
      {{"\x1b", "[2J"}, "\\u001B[2J"}, {{"cut \xe4\xb8"}, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    TerminalSafeStream stream;
    std::string written;
    for (const std::string& piece : c.pieces) written += stream.feed(piece);
    written += stream.finish();
    EXPECT_EQ(written, c.written);
  }
}

TEST(DisplayWidth, WideCharactersTakeTwoColumnsAndMarksNone) {
  struct Case {
    std::string text;
    std::size_t columns;
  };
  const Case cases[] = {
      {"abc", 3},
      {"中文", 4},
      {"ｆｕｌｌ", 8},
      {"한글", 4},
      {"かな", 4},
      {"😀", 2},
      {"e\xcc\x81", 1},
      {"✅ 好", 5},
      {"│ ─", 3},
      {"a\xe2\x80\x8b"
       "b",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_width(c.text), c.columns);
  }
}

}  // namespace
}  // namespace quorvel
