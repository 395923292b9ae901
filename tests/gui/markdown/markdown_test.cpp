#include <gtest/gtest.h>
#include <md4c-html.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <string>
#include <utility>
#include <vector>

#include "gui/chat_view/code_block_view.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/markdown_renderer.h"

namespace quorvel::gui {
namespace {

using Runs = std::vector<MarkdownRun>;

struct MarkdownCase {
  const char* name;
  std::string content;
  Runs runs;
};

// What the chat shows of texts the line-by-line rules knew, and where CommonMark reads them
// otherwise (marked "now").
const MarkdownCase kCases[] = {
    {"h1", "# Title", {{"Title", "h1"}}},
    {"hash without blank", "#Title", {{"#Title", ""}}},
    {"now: five hashes are a heading in the h4 look", "##### x", {{"x", "h4"}}},
    {"now: a heading may be indented", " # Title", {{"Title", "h1"}}},
    {"now: bold inside a heading keeps the heading's tag", "## **Note**", {{"Note", "h2"}}},
    {"h3", "### a", {{"a", "h3"}}},
    {"h4", "#### a", {{"a", "h4"}}},
    {"now: bold inside a list item", "- item with **bold**", {{"• item with ", "list"}, {"bold", "bold"}}},
    {"asterisk list", "* item", {{"• item", "list"}}},
    {"plus list", "+ item", {{"• item", "list"}}},
    {"numbered list", "1. first", {{"1. first", "list"}}},
    {"two-digit list", "10. tenth", {{"10. tenth", "list"}}},
    {"now: a list counts from its start", "3. c\n4. d", {{"3. c\n4. d", "list"}}},
    {"now: full-width digits make no list", "１. 第一", {{"１. 第一", ""}}},
    {"full stop without blank", "1.first", {{"1.first", ""}}},
    {"asterisk without blank", "*item*", {{"item", "italic"}}},
    {"code block", "```python\nx = 1\n```", {{"x = 1", "code"}}},
    {"unclosed block", "```\na\nb", {{"a\nb", "code"}}},
    {"empty block", "```\n```", {}},
    {"code lines unchanged",
     "```\n# not a heading\n- not a list\n```",
     {{"# not a heading\n- not a list", "code"}}},
    {"now: three backticks inside a line are a code span", "see ```x```", {{"see ", ""}, {"x", "code"}}},
    {"inline code keeps asterisks", "`a*b*c`", {{"a*b*c", "code"}}},
    {"product", "2*3*4 = 24", {{"2", ""}, {"3", "italic"}, {"4 = 24", ""}}},
    {"code and bold", "Use `x` and **y**", {{"Use ", ""}, {"x", "code"}, {" and ", ""}, {"y", "bold"}}},
    {"now: bold around code", "**a `b` c**", {{"a ", "bold"}, {"b", "code"}, {" c", "bold"}}},
    {"whole italic line", "*two words*", {{"two words", "italic"}}},
    {"now: italic words inside a line", "a *two words* b", {{"a ", ""}, {"two words", "italic"}, {" b", ""}}},
    {"now: asterisks alone are a rule", "*****", {}},
    {"bold then rest", "**a**b**", {{"a", "bold"}, {"b**", ""}}},
    {"empty content", "", {}},
    {"now: no empty line after the last", "x\n", {{"x", ""}}},
    {"every line on its own", "a\nb", {{"a\nb", ""}}},
    {"several lines", "# T\ntext\n- l", {{"T\n", "h1"}, {"text\n", ""}, {"• l", "list"}}},
    {"raw HTML stays text", "<b>x</b> &amp; &#x4e2d;", {{"<b>x</b> & 中", ""}}},
    {"invalid UTF-8 shows U+FFFD",
     "a\xff"
     "b",
     {{"a\xEF\xBF\xBD"
       "b",
       ""}}},
};

class MarkdownTest : public ::testing::Test {
 protected:
  Fonts fonts_;
  TagFormats formats_{fonts_};
};

TEST_F(MarkdownTest, RunsReadBackFromTheBubbleDocument) {
  for (const MarkdownCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TextBubble bubble(BubbleRole::agent, formats_);
    bubble.set_markdown(c.content);
    EXPECT_EQ(bubble.runs(), c.runs);
  }
}

TEST_F(MarkdownTest, RenderingReplacesTheWholeContent) {
  TextBubble bubble(BubbleRole::agent, formats_);
  bubble.append_plain("raw **text**\nsecond");
  bubble.set_markdown("**new**");
  EXPECT_EQ(bubble.runs(), (Runs{{"new", "bold"}}));
  EXPECT_EQ(bubble.text(), "new");
  bubble.set_markdown("```\nold code\n```");
  bubble.set_markdown("plain");
  EXPECT_TRUE(bubble.code_blocks().empty());
  EXPECT_EQ(bubble.text(), "plain");
}

QTextCharFormat format_at(const TextBubble& bubble, int position) {
  QTextCursor cursor(bubble.document());
  cursor.setPosition(position + 1);
  return cursor.charFormat();
}

// The looks the line rules gave stay: heading fonts and colour, inline code, bold, italic, the
// list's indent.
TEST_F(MarkdownTest, TagsCarryTheirFormats) {
  TextBubble bubble(BubbleRole::agent, formats_);
  bubble.resize(400, 100);
  bubble.set_markdown("# H\n\n`c`\n- l\n\n**b** *i*");
  const QString text = bubble.document()->toPlainText();

  const QTextCharFormat h1 = format_at(bubble, static_cast<int>(text.indexOf('H')));
  EXPECT_EQ(h1.font().pointSize(), 16);
  EXPECT_TRUE(h1.font().bold());
  EXPECT_EQ(h1.foreground().color(), QColor("#333"));

  const QTextCharFormat code = format_at(bubble, static_cast<int>(text.indexOf('c')));
  EXPECT_EQ(code.font().families().front(), "Consolas");
  EXPECT_EQ(code.font().pointSize(), 9);
  EXPECT_EQ(code.foreground().color(), QColor("#d14"));
  EXPECT_EQ(code.background().color(), QColor("#f0f0f0"));

  // The marker stands at 20 px; the item's text, and its wrapped lines, after it.
  const QTextBlock list_block = bubble.document()->findBlockByNumber(2);
  EXPECT_EQ(list_block.text(), "• l");
  const QTextBlockFormat list_format = list_block.blockFormat();
  EXPECT_EQ(list_format.leftMargin() + list_format.textIndent(), 20);
  EXPECT_EQ(bubble.document()->findBlockByNumber(3).blockFormat().leftMargin(), 0);

  const QTextCharFormat bold = format_at(bubble, static_cast<int>(text.indexOf('b')));
  EXPECT_TRUE(bold.font().bold());
  EXPECT_EQ(bold.font().pointSize(), 10);
  const QTextCharFormat italic = format_at(bubble, static_cast<int>(text.lastIndexOf('i')));
  EXPECT_TRUE(italic.font().italic());
  EXPECT_FALSE(italic.font().bold());
}

// ---- the constructs the line rules left raw, read as md4c's own HTML renderer reads them ----

// What a reader can check of a rendered answer, from md4c's HTML or from the bubble alike.
struct Facts {
  std::vector<std::string> bold{};
  std::vector<std::string> italic{};
  std::vector<std::string> code_spans{};
  std::vector<std::pair<std::string, std::string>> links{};               // target, text
  std::vector<std::pair<std::string, int>> quoted{};                      // paragraph, quote depth
  std::vector<std::pair<std::string, int>> items{};                       // item's text, list depth
  std::vector<std::vector<std::pair<std::string, std::string>>> table{};  // rows of (cell, alignment)
  std::vector<std::pair<std::string, std::string>> code_blocks{};         // language, code
  int rules = 0;
  bool operator==(const Facts&) const = default;
};

void PrintTo(const Facts& facts, std::ostream* out) {
  auto list = [&](const char* name, const auto& values) {
    *out << name << ":";
    for (const auto& value : values) *out << " [" << ::testing::PrintToString(value) << "]";
    *out << "\n";
  };
  list("bold", facts.bold);
  list("italic", facts.italic);
  list("code", facts.code_spans);
  list("links", facts.links);
  list("quoted", facts.quoted);
  list("items", facts.items);
  list("table", facts.table);
  list("code blocks", facts.code_blocks);
  *out << "rules: " << facts.rules << "\n";
}

std::string md4c_html(const std::string& markdown) {
  std::string html;
  md_html(
      markdown.data(), static_cast<MD_SIZE>(markdown.size()),
      [](const MD_CHAR* text, MD_SIZE size, void* out) {
        static_cast<std::string*>(out)->append(text, size);
      },
      &html, MD_DIALECT_GITHUB | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS, 0);
  return html;
}

std::string unescape(std::string text) {
  const std::pair<std::string, std::string> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

std::string attribute(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(name + "=\"");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 2;
  return unescape(tag.substr(start, tag.find('"', start) - start));
}

// A reading of md4c-html's output: its tags are regular, one element per tag, no attributes but
// href, class and align.
Facts facts_from_html(const std::string& html) {
  Facts facts;
  std::vector<std::string> open;
  std::string bold, italic, code, link_text, link_target, quoted, item, cell, cell_align, pre_language, pre;
  bool in_item_text = false;
  int lists = 0;
  auto depth_of = [&](const char* name) {
    return static_cast<int>(std::count(open.begin(), open.end(), std::string(name)));
  };
  auto flush_item = [&] {
    if (in_item_text && !item.empty()) facts.items.emplace_back(item, lists);
    in_item_text = false;
    item.clear();
  };
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      const std::size_t end = html.find('<', i);
      const std::string text = unescape(html.substr(i, end - i));
      i = end;
      const bool in_pre = depth_of("pre") > 0;
      if (in_pre) {
        pre += text;
        continue;
      }
      const std::string shown = text == "\n" ? "" : text;
      if (depth_of("strong") > 0) bold += shown;
      if (depth_of("em") > 0) italic += shown;
      if (depth_of("code") > 0) code += shown;
      if (depth_of("a") > 0) link_text += shown;
      if (depth_of("blockquote") > 0 && depth_of("p") > 0) quoted += shown;
      if (in_item_text) item += shown;
      if (depth_of("th") + depth_of("td") > 0) cell += shown;
      continue;
    }
    const std::size_t end = html.find('>', i);
    const std::string tag = html.substr(i + 1, end - i - 1);
    i = end + 1;
    const bool closing = tag.starts_with('/');
    std::string name =
        tag.substr(closing ? 1 : 0, tag.find_first_of(" /", closing ? 1 : 0) - (closing ? 1 : 0));
    if (name == "hr") {
      ++facts.rules;
      continue;
    }
    if (name == "br") continue;
    if (!closing) {
      open.push_back(name);
      if (name == "ul" || name == "ol") {
        flush_item();
        ++lists;
      } else if (name == "li") {
        in_item_text = true;
      } else if (name == "a") {
        link_target = attribute(tag, "href");
      } else if (name == "code" && depth_of("pre") > 0) {
        const std::string language = attribute(tag, "class");
        pre_language = language.starts_with("language-") ? language.substr(9) : language;
      } else if (name == "tr") {
        facts.table.emplace_back();
      } else if (name == "th" || name == "td") {
        cell_align = attribute(tag, "align");
      } else if (name == "p" && depth_of("li") == 0) {
        flush_item();
      }
      continue;
    }
    if (name == "li" || name == "ul" || name == "ol") flush_item();
    if (name == "ul" || name == "ol") --lists;
    if (name == "strong") facts.bold.push_back(std::exchange(bold, {}));
    if (name == "em") facts.italic.push_back(std::exchange(italic, {}));
    if (name == "code" && depth_of("pre") == 0) facts.code_spans.push_back(std::exchange(code, {}));
    if (name == "a") facts.links.emplace_back(link_target, std::exchange(link_text, {}));
    if (name == "p" && depth_of("blockquote") > 0) {
      facts.quoted.emplace_back(std::exchange(quoted, {}), depth_of("blockquote"));
    }
    if (name == "th" || name == "td") facts.table.back().emplace_back(std::exchange(cell, {}), cell_align);
    if (name == "pre") {
      if (pre.ends_with('\n')) pre.pop_back();
      facts.code_blocks.emplace_back(pre_language, std::exchange(pre, {}));
    }
    const auto last = std::find(open.rbegin(), open.rend(), name);
    if (last != open.rend()) open.erase(std::next(last).base());
  }
  return facts;
}

std::string alignment_name(Qt::Alignment alignment) {
  if (alignment & Qt::AlignHCenter) return "center";
  if (alignment & Qt::AlignRight) return "right";
  return "left";
}

Facts facts_from_bubble(const TextBubble& bubble) {
  Facts facts;
  std::string* last_run = nullptr;
  std::string last_tag;
  for (QTextBlock block = bubble.document()->begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    if (format.boolProperty(kRuleProperty)) ++facts.rules;
    const QString text = block.text();
    if (format.intProperty(kQuoteDepthProperty) > 0 && !text.isEmpty()) {
      facts.quoted.emplace_back(text.toStdString(), format.intProperty(kQuoteDepthProperty));
    }
    const int list_depth = format.intProperty(kListDepthProperty);
    if (list_depth > 0 && format.textIndent() < 0) {
      // The item's own text, after its marker and blank.
      facts.items.emplace_back(text.mid(text.indexOf(' ') + 1).toStdString(), list_depth);
    }
    last_run = nullptr;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat char_format = fragment.charFormat();
      const std::string piece = fragment.text().toStdString();
      const std::string tag = char_format.property(kTagProperty).toString().toStdString();
      if (char_format.isAnchor()) {
        facts.links.emplace_back(char_format.anchorHref().toStdString(), piece);
      }
      std::vector<std::string>* into = tag == "bold"     ? &facts.bold
                                       : tag == "italic" ? &facts.italic
                                       : tag == "code"   ? &facts.code_spans
                                                         : nullptr;
      if (into != nullptr && last_run != nullptr && last_tag == tag) {
        *last_run += piece;
      } else if (into != nullptr) {
        into->push_back(piece);
        last_run = &into->back();
      } else {
        last_run = nullptr;
      }
      last_tag = tag;
    }
  }
  for (QTextFrame* frame : bubble.document()->rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (table == nullptr) continue;
    for (int row = 0; row < table->rows(); ++row) {
      facts.table.emplace_back();
      for (int column = 0; column < table->columns(); ++column) {
        const QTextBlock cell = table->cellAt(row, column).firstCursorPosition().block();
        const Qt::Alignment alignment = cell.blockFormat().alignment();
        facts.table.back().emplace_back(cell.text().toStdString(), alignment_name(alignment));
      }
    }
  }
  for (const CodeBlockView* view : bubble.code_blocks()) {
    const QString language = view->language_label()->text();
    facts.code_blocks.emplace_back(language == "代码" ? "" : language.toStdString(),
                                   view->code_view()->toPlainText().toStdString());
  }
  return facts;
}

// md4c's HTML gives no alignment for an unaligned column; the bubble aligns it left.
Facts with_default_alignment(Facts facts) {
  for (auto& row : facts.table) {
    for (auto& [text, align] : row) {
      if (align.empty()) align = "left";
    }
  }
  return facts;
}

struct ConstructCase {
  const char* name;
  std::string content;
  Facts expected;
};

TEST_F(MarkdownTest, ConstructsReadAsTheParserReadsThem) {
  const ConstructCase cases[] = {
      {"table with alignment and inline looks",
       "| 名称 | 数量 | 说明 |\n|:---|:---:|---:|\n| **苹果** | 3 | `fresh` |\n| 梨 | 10 | *熟* |",
       {.bold = {"苹果"},
        .italic = {"熟"},
        .code_spans = {"fresh"},
        .table = {{{"名称", "left"}, {"数量", "center"}, {"说明", "right"}},
                  {{"苹果", "left"}, {"3", "center"}, {"fresh", "right"}},
                  {{"梨", "left"}, {"10", "center"}, {"熟", "right"}}}}},
      {"table without alignment",
       "a | b\n---|---\n1 | 2",
       {.table = {{{"a", "left"}, {"b", "left"}}, {{"1", "left"}, {"2", "left"}}}}},
      {"block quotes, nested, with inline looks",
       "> 引用 **重点**\n>\n> > 更深 `x`",
       {.bold = {"重点"}, .code_spans = {"x"}, .quoted = {{"引用 重点", 1}, {"更深 x", 2}}}},
      {"links, autolinks and mail",
       "见 [文档](https://example.com/a?b=1&c=2) 或 https://qt.io 与 <mailto:me@example.com>",
       {.links = {{"https://example.com/a?b=1&c=2", "文档"},
                  {"https://qt.io", "https://qt.io"},
                  {"mailto:me@example.com", "mailto:me@example.com"}}}},
      {"horizontal rules", "a\n\n---\n\nb\n\n***", {.rules = 2}},
      {"nested lists with inline looks",
       "- 一 **粗**\n  - 二 `码`\n    1. 三 *斜*\n- 四",
       {.bold = {"粗"},
        .italic = {"斜"},
        .code_spans = {"码"},
        .items = {{"一 粗", 1}, {"二 码", 2}, {"三 斜", 3}, {"四", 1}}}},
      {"loose list", "1. a\n\n2. b", {.items = {{"a", 1}, {"b", 1}}}},
      {"fenced code blocks keep every line and name the language",
       "```cpp\nint main() {\n  return 0;  // <ok> & \"fine\"\n}\n```\n\n~~~\nplain\n~~~",
       {.code_blocks = {{"cpp", "int main() {\n  return 0;  // <ok> & \"fine\"\n}"}, {"", "plain"}}}},
      {"code block inside a list item",
       "- 步骤\n\n  ```sh\n  make\n  ```",
       {.items = {{"步骤", 1}}, .code_blocks = {{"sh", "make"}}}},
  };
  for (const ConstructCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Facts parser = with_default_alignment(facts_from_html(md4c_html(c.content)));
    EXPECT_EQ(parser, c.expected) << md4c_html(c.content);
    TextBubble bubble(BubbleRole::agent, formats_);
    bubble.resize(500, 100);
    bubble.set_markdown(c.content);
    EXPECT_EQ(facts_from_bubble(bubble), parser);
  }
}

// A code block is one box: one background, the code font, its language above it, no wrapped lines
// but a sideways bar for long ones, and every line inside the box.
TEST_F(MarkdownTest, CodeBlockIsOneScrollableBox) {
  TextBubble bubble(BubbleRole::agent, formats_);
  bubble.resize(400, 100);
  bubble.show();
  const std::string long_line = "print('" + std::string(200, 'x') + "')";
  bubble.set_markdown("看：\n\n```python\nshort = 1\n" + long_line + "\n```\n\n后面的话");
  ASSERT_EQ(bubble.code_blocks().size(), 1u);
  CodeBlockView* view = bubble.code_blocks().front();
  EXPECT_EQ(view->language_label()->text(), "python");
  EXPECT_EQ(view->copy_button()->text(), "复制");
  QPlainTextEdit* code = view->code_view();
  EXPECT_EQ(code->font().families().front(), "Consolas");
  EXPECT_EQ(code->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(code->palette().color(QPalette::Base), QColor("#f0f0f0"));
  EXPECT_TRUE(code->horizontalScrollBar()->isVisibleTo(&bubble));
  EXPECT_GT(code->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(code->verticalScrollBar()->maximum(), 0);
  // The box lies inside the bubble's text area, between the text above and below it.
  const QRect box = view->geometry();
  EXPECT_TRUE(bubble.viewport()->rect().contains(box)) << box.x() << "," << box.y() << " " << box.width();
  const QTextBlock last =
      bubble.document()->lastBlock().previous().isValid() && bubble.document()->lastBlock().text().isEmpty()
          ? bubble.document()->lastBlock().previous()
          : bubble.document()->lastBlock();
  EXPECT_EQ(last.text(), "后面的话");
  const QRectF after = bubble.document()->documentLayout()->blockBoundingRect(last);
  EXPECT_GE(after.top(), box.bottom());
  EXPECT_LE(bubble.document()->documentLayout()->blockBoundingRect(bubble.document()->begin()).bottom(),
            box.top());

  QApplication::clipboard()->clear();
  QTest::mouseClick(view->copy_button(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "short = 1\n" + long_line);
  EXPECT_EQ(view->copy_button()->text(), "已复制");

  // Wide enough for the long line: no bar, and the box is shorter by it.
  const int with_bar = box.height();
  bubble.resize(2400, 100);
  EXPECT_FALSE(code->horizontalScrollBar()->isVisibleTo(&bubble));
  EXPECT_LT(view->height(), with_bar);
}

TEST_F(MarkdownTest, LinksOpenInTheBrowserOnlyForWebAndMail) {
  std::vector<QUrl> opened;
  formats_.set_link_opener([&](const QUrl& url) { opened.push_back(url); });
  const std::pair<QString, bool> cases[] = {
      {"https://example.com/x", true}, {"http://example.com", true},  {"mailto:me@example.com", true},
      {"www.example.com", true},       {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
  };
  for (const auto& [href, opens] : cases) {
    SCOPED_TRACE(href.toStdString());
    opened.clear();
    EXPECT_EQ(formats_.open_link(href), opens);
    EXPECT_EQ(opened.size(), opens ? 1u : 0u);
  }

  // A click on a link in a bubble opens it.
  TextBubble bubble(BubbleRole::agent, formats_);
  bubble.resize(400, 100);
  bubble.set_markdown("[点这里](https://example.com/doc)");
  bubble.show();
  opened.clear();
  const QRectF line = bubble.document()->documentLayout()->blockBoundingRect(bubble.document()->begin());
  QTest::mouseClick(bubble.viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(5, static_cast<int>(line.center().y())));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), QUrl("https://example.com/doc"));
}

TEST_F(MarkdownTest, CopyingTheWholeAnswerGivesItsMarkdown) {
  const std::string answer = "## 标题\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```sh\nls\n```";
  TextBubble bubble(BubbleRole::agent, formats_);
  bubble.resize(400, 100);
  bubble.set_markdown(answer);
  QApplication::clipboard()->clear();
  const std::unique_ptr<QMenu> menu = bubble.make_context_menu(QPoint(5, 5));
  QAction* copy_all = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == "复制全文") copy_all = action;
  }
  ASSERT_NE(copy_all, nullptr);
  copy_all->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), answer);

  // The small "复制" button shows while the pointer is over the answer.
  bubble.show();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), bubble.mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(&bubble, &enter);
  ASSERT_NE(bubble.copy_button(), nullptr);
  EXPECT_TRUE(bubble.copy_button()->isVisible());
  EXPECT_EQ(bubble.copy_button()->text(), "复制");
  QApplication::clipboard()->clear();
  QTest::mouseClick(bubble.copy_button(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), answer);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&bubble, &leave);
  EXPECT_FALSE(bubble.copy_button()->isVisible());
}

}  // namespace
}  // namespace quorvel::gui
