#include "app/terminal_markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::cli {
namespace {

constexpr MarkdownLook kPlain{false, 40};
constexpr MarkdownLook kColoured{true, 40};

struct DrawCase {
  std::string name;
  std::string markdown;
  std::string drawn;
};

TEST(TerminalMarkdown, DrawsEachConstructWithOurOwnStylesOnly) {
  const DrawCase cases[] = {
      {"heading levels", "# 标题\n## 小节\n### 三级",
       "\x1b[0;1;4m标题\x1b[0m\n\x1b[0;1m小节\x1b[0m\n\x1b[0;1m三级\x1b[0m\n"},
      {"bold, italic, code and struck inline", "a **粗** *斜* `x()` ~~删~~ b",
       "a \x1b[0;1m粗\x1b[0m \x1b[0;3m斜\x1b[0m \x1b[0;36mx()\x1b[0m \x1b[0;9m删\x1b[0m b\n"},
      {"nested emphasis keeps the outer style", "**a *b* c**", "\x1b[0;1ma \x1b[0;1;3mb\x1b[0;1m c\x1b[0m\n"},
      {"bullets nest by indent", "- one\n  - two **b**\n- three",
       "• one\n  ◦ two \x1b[0;1mb\x1b[0m\n• three\n"},
      {"ordered keeps its numbers", "1. 一\n2. 二", "1. 一\n2. 二\n"},
      {"a nested item and a continued line start under their item's text", "1. 一\n   - 甲\n     续\n2. 二",
       "1. 一\n   ◦ 甲\n     续\n2. 二\n"},
      {"task list", "- [ ] todo\n- [x] done", "• ☐ todo\n• ☑ done\n"},
      {"quote", "> 引用 *强调*", "\x1b[0;2m│\x1b[0m 引用 \x1b[0;3m强调\x1b[0m\n"},
      {"rule", "---", "\x1b[0;2m" + std::string("────────────────────────────────────────") + "\x1b[0m\n"},
      {"fenced code keeps its text verbatim", "```python\nprint(\"**x**\")\n\n```",
       "\x1b[0;2m── python ──\x1b[0m\n  \x1b[0;36mprint(\"**x**\")\x1b[0m\n\n\x1b[0;2m────\x1b[0m\n"},
      {"link names its address", "[文档](https://example.com/doc)",
       "\x1b[0;4m文档\x1b[0;2m (https://example.com/doc)\x1b[0m\n"},
      {"a bare address is not repeated", "见 https://example.com",
       "见 \x1b[0;4mhttps://example.com\x1b[0m\n"},
      {"entities", "a &amp; b &lt;c&gt;", "a & b <c>\n"},
      {"a numeric entity cannot bring in a control", "&#27;[2J &#x202e;x", "\\u001B[2J \\u202Ex\n"},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_markdown(c.markdown, kColoured), c.drawn);
  }
}

TEST(TerminalMarkdown, WithoutColoursTheStructureIsDrawnInPlainText) {
  const DrawCase cases[] = {
      {"heading keeps its marks", "## 小节 **粗**", "## 小节 粗\n"},
      {"emphasis is plain", "a **b** `c`", "a b c\n"},
      {"list", "* x\n    * y", "• x\n  ◦ y\n"},
      {"code keeps its fences", "~~~\nraw *x*\n~~~", "~~~\nraw *x*\n~~~\n"},
      {"a line that only looks like a list in its text", "2024. 是个好年", "2024. 是个好年\n"},
      {"link reference look-alike stays", "[a]: b", "[a]: b\n"},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_markdown(c.markdown, kPlain), c.drawn);
  }
}

TEST(TerminalMarkdown, ATableIsAlignedByDisplayColumnsWithItsAlignment) {
  const std::string table =
      "| 名称 | 数量 | 说明 |\n"
      "|:-----|-----:|:----:|\n"
      "| 苹果 | 3 | `红` |\n"
      "| kiwi | 120 | a\\|b |\n";
  EXPECT_EQ(render_markdown(table, kPlain),
            "┌──────┬──────┬──────┐\n"
            "│ 名称 │ 数量 │ 说明 │\n"
            "├──────┼──────┼──────┤\n"
            "│ 苹果 │    3 │  红  │\n"
            "│ kiwi │  120 │ a|b  │\n"
            "└──────┴──────┴──────┘\n");
  // A row short of cells is filled; the header row is bold.
  const std::string drawn = render_markdown("a | b\n--|--\n**x**\n", kColoured);
  EXPECT_NE(drawn.find("\x1b[0;1ma\x1b[0m"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[0;1mx\x1b[0m"), std::string::npos) << drawn;
  // A table wider than the terminal shares out the width and wraps its cells: between words, and
  // anywhere in Chinese.
  struct Narrow {
    std::size_t columns;
    std::string table;
    std::string drawn;
  };
  const Narrow narrow[] = {
      {30, "| k | v |\n|---|---|\n| x | alpha beta gamma delta epsilon zeta |\n",
       "┌───┬────────────────────────┐\n"
       "│ k │ v                      │\n"
       "├───┼────────────────────────┤\n"
       "│ x │ alpha beta gamma delta │\n"
       "│   │ epsilon zeta           │\n"
       "└───┴────────────────────────┘\n"},
      {20, "| 名 | 内容 |\n|---|---|\n| 甲 | 很长很长的中文内容 |\n",
       "┌────┬─────────────┐\n"
       "│ 名 │ 内容        │\n"
       "├────┼─────────────┤\n"
       "│ 甲 │ 很长很长的  │\n"
       "│    │ 中文内容    │\n"
       "└────┴─────────────┘\n"},
  };
  for (const Narrow& n : narrow) {
    SCOPED_TRACE(n.columns);
    EXPECT_EQ(render_markdown(n.table, {false, n.columns}), n.drawn);
  }
  // A line with a pipe that no delimiter row follows is a paragraph.
  EXPECT_EQ(render_markdown("a | b\n下一行", kPlain), "a | b\n下一行\n");
}

TEST(TerminalMarkdown, StreamingDrawsEachLineWhenItEndsAndATableWhenItsLastRowHasCome) {
  TerminalMarkdown drawing(kPlain);
  struct Step {
    std::string piece;
    std::string drawn;
  };
  const Step steps[] = {
      {"# 标", ""},
      {"题\n- 一", "# 标题\n"},
      {"\n| a | b |\n", "• 一\n"},
      {"|---|---|\n| 1 | 22 |\n", ""},
      {"\n", "┌───┬────┐\n│ a │ b  │\n├───┼────┤\n│ 1 │ 22 │\n└───┴────┘\n\n"},
      {"```\ncode", "```\n"},
      {" line\n", "code line\n"},
      {"unclosed", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.piece);
    EXPECT_EQ(drawing.feed(step.piece), step.drawn);
  }
  EXPECT_EQ(drawing.finish(), "unclosed\n```\n");
}

}  // namespace
}  // namespace quorvel::cli
