/*
 * Fixes how Markdown text is cut into runs, each a piece of text with the name of its tag, or an
 * empty name for plain text. A table pairs contents with their exact runs and is checked twice per
 * case, straight from the renderer and again as read back from a real bubble's document. Further
 * tests check that rendering leaves nothing of earlier content and that tags bring their fonts,
 * colours and margins.
 */
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "gui/chat_view/text_bubble.h"
#include "gui/markdown_renderer.h"

namespace quorvel::gui {
namespace {

using Runs = std::vector<MarkdownRun>;

// Content and its exact runs. Outside code blocks every line gets a line break, even the last, so
// "x\n" is the two lines "x" and "" and becomes "x\n\n". Neighbouring text with the same tag forms
// one run.
struct MarkdownCase {
  const char* name;
  std::string content;
  Runs runs;
};

// Whole-line rules come first: headings and list lines keep their asterisks as text. A heading
// needs one to four hashes at the very start and a blank after them. In other lines inline code is
// cut out before bold and italic are looked for, so "**a `b` c**" leaves "**a " and " c**" without
// a partner and both stay plain. Fence lines vanish, and what is between them stays unchanged; a
// block that is never closed runs to the end and gets no added line break.
const MarkdownCase kCases[] = {
    {"h1", "# Title", {{"Title\n", "h1"}}},
    {"hash without blank", "#Title", {{"#Title\n", ""}}},
    {"five hashes", "##### x", {{"##### x\n", ""}}},
    {"indented heading", " # Title", {{" # Title\n", ""}}},
    {"h2 keeps asterisks", "## **Note**", {{"**Note**\n", "h2"}}},
    {"h3", "### a", {{"a\n", "h3"}}},
    {"h4", "#### a", {{"a\n", "h4"}}},
    {"hyphen list", "- item with **bold**", {{"- item with **bold**\n", "list"}}},
    {"asterisk list", "* item", {{"* item\n", "list"}}},
    {"plus list", "+ item", {{"+ item\n", "list"}}},
    {"numbered list", "1. first", {{"1. first\n", "list"}}},
    {"two-digit list", "10. tenth", {{"10. tenth\n", "list"}}},
    {"full-width digit list", "１. 第一", {{"１. 第一\n", "list"}}},
    {"ideographic space in list", "-\u3000项", {{"-\u3000项\n", "list"}}},
    {"full stop without blank", "1.first", {{"1.first\n", ""}}},
    {"asterisk without blank", "*item*", {{"item", "italic"}, {"\n", ""}}},
    {"code block", "```python\nx = 1\n```", {{"x = 1\n", "code"}}},
    {"fence indented by blanks", "    ```\ncode\n    ```", {{"code\n", "code"}}},
    {"fence indented by ideographic space", "\u3000```\ny\n\u3000```", {{"y\n", "code"}}},
    {"unclosed block", "```\na\nb", {{"a\nb", "code"}}},
    {"empty block", "```\n```", {}},
    {"code lines unchanged",
     "```\n# not a heading\n- not a list\n```",
     {{"# not a heading\n- not a list\n", "code"}}},
    {"backticks not at start", "see ```x```", {{"see ``", ""}, {"x", "code"}, {"``\n", ""}}},
    {"inline code keeps asterisks", "`a*b*c`", {{"a*b*c", "code"}, {"\n", ""}}},
    {"product", "2*3*4 = 24", {{"2", ""}, {"3", "italic"}, {"4 = 24\n", ""}}},
    {"code and bold",
     "Use `x` and **y**",
     {{"Use ", ""}, {"x", "code"}, {" and ", ""}, {"y", "bold"}, {"\n", ""}}},
    {"bold around code", "**a `b` c**", {{"**a ", ""}, {"b", "code"}, {" c**\n", ""}}},
    {"whole italic line", "*two words*", {{"two words", "italic"}, {"\n", ""}}},
    {"italic words inside a line", "a *two words* b", {{"a *two words* b\n", ""}}},
    {"five asterisks", "*****", {{"*", "bold"}, {"\n", ""}}},
    {"three asterisks", "***", {{"***\n", ""}}},
    {"four asterisks", "****", {{"****\n", ""}}},
    {"bold then rest", "**a**b**", {{"a", "bold"}, {"b**\n", ""}}},
    {"empty line", "", {{"\n", ""}}},
    {"final line break", "x\n", {{"x\n\n", ""}}},
    {"several lines", "# T\ntext\n- l", {{"T\n", "h1"}, {"text\n", ""}, {"- l\n", "list"}}},
    {"invalid UTF-8 shows U+FFFD",
     "a\xff"
     "b",
     {{"a\xEF\xBF\xBD"
       "b\n",
       ""}}},
};

class MarkdownTest : public ::testing::Test {
 protected:
  // Must stay above formats_, which is built from it.
  Fonts fonts_;
  TagFormats formats_{fonts_};
};

TEST_F(MarkdownTest, RunsReadBackFromTheBubbleDocument) {
  for (const MarkdownCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_markdown_runs(c.content), c.runs);
    TextBubble bubble(BubbleRole::agent, formats_);
    bubble.set_runs(render_markdown_runs(c.content));
    // The runs are rebuilt from the document, so a tag or line break lost while filling the bubble
    // shows up here although the renderer was right.
    EXPECT_EQ(bubble.runs(), c.runs);
  }
}

TEST_F(MarkdownTest, RenderingReplacesTheWholeContent) {
  TextBubble bubble(BubbleRole::agent, formats_);
  // Plain appending keeps the marks as text and leaves two lines, so any remainder would be
  // visible after the new content is set.
  bubble.append_plain("raw **text**\nsecond");
  bubble.set_runs(render_markdown_runs("**new**"));
  EXPECT_EQ(bubble.runs(), (Runs{{"new", "bold"}, {"\n", ""}}));
  EXPECT_EQ(bubble.text(), "new\n");
}

// A cursor reports the format of the character before it, hence the + 1. `position` must come from
// a successful search: a result of -1 would quietly read the start of the document.
QTextCharFormat format_at(const TextBubble& bubble, int position) {
  QTextCursor cursor(bubble.document());
  cursor.setPosition(position + 1);
  return cursor.charFormat();
}

TEST_F(MarkdownTest, TagsCarryTheirFormats) {
  TextBubble bubble(BubbleRole::agent, formats_);
  // One tag per line, with bold and italic sharing the last. The block numbers below rely on this
  // order, and each letter searched for is picked so that the search finds the tagged one.
  bubble.set_runs(render_markdown_runs("# H\n`c`\n- l\n**b** *i*"));
  const QString text = bubble.document()->toPlainText();

  const QTextCharFormat h1 = format_at(bubble, static_cast<int>(text.indexOf('H')));
  EXPECT_EQ(h1.font().pointSize(), 16);
  EXPECT_TRUE(h1.font().bold());
  // "#333" is short for #333333.
  EXPECT_EQ(h1.foreground().color(), QColor("#333"));

  const QTextCharFormat code = format_at(bubble, static_cast<int>(text.indexOf('c')));
  EXPECT_EQ(code.font().families().front(), "Consolas");
  EXPECT_EQ(code.font().pointSize(), 9);
  EXPECT_EQ(code.foreground().color(), QColor("#d14"));
  EXPECT_EQ(code.background().color(), QColor("#f0f0f0"));

  const QTextBlock list_block = bubble.document()->findBlockByNumber(2);
  EXPECT_EQ(list_block.text(), "- l");
  EXPECT_EQ(list_block.blockFormat().leftMargin(), 20);
  // The margin belongs to the block, so the line after a list item must start again without it.
  EXPECT_EQ(bubble.document()->findBlockByNumber(3).blockFormat().leftMargin(), 0);

  const QTextCharFormat bold = format_at(bubble, static_cast<int>(text.indexOf('b')));
  EXPECT_TRUE(bold.font().bold());
  EXPECT_EQ(bold.font().pointSize(), 10);
  const QTextCharFormat italic = format_at(bubble, static_cast<int>(text.lastIndexOf('i')));
  EXPECT_TRUE(italic.font().italic());
  // Bold stands just before it on the same line and must not carry over.
  EXPECT_FALSE(italic.font().bold());
}

}  // namespace
}  // namespace quorvel::gui
