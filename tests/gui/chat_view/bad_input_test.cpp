#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::Reply;
using BadInputTest = GuiTest;

struct StreamCase {
  const char* name;
  Reply reply;
  std::size_t text_length;  // code points of the bubble's text after rendering
  int height_lines;         // lines as laid out; 0: wrapped into more than one
};

// Long, odd or huge answers stream in and render without breaking the window.
TEST_F(BadInputTest, HugeAndOddAnswers) {
  std::string ten_thousand_lines;
  for (int i = 0; i < 10'000; ++i) ten_thousand_lines += "- 第 " + std::to_string(i) + " 行\n";
  StreamCase cases[] = {
      {"100,000 characters, no line break", Reply::sse_generated(10'000, "abcdefghij"), 100'000, 0},
      {"lone carriage returns", Reply::sse_pieces({"a\rb", "\rc\r", "d"}), 4, 1},
      {"10,000 lines", Reply::sse_pieces({ten_thousand_lines}), 0, 10'000},
  };
  for (StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(Reply::text("first"));
    server_.enqueue(std::move(c.reply));
    AgentGUI& window = make_window();
    QTest::keyClicks(window.user_input(), "go");
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    finish_turns(window);
    ASSERT_EQ(rows(window).size(), 3u);
    TextBubble* bubble = bubble_in(rows(window)[2]);
    ASSERT_NE(bubble, nullptr);
    if (c.text_length > 0) {
      EXPECT_EQ(QString::fromStdString(bubble->text()).toUcs4().size(), c.text_length);
    }
    if (c.height_lines > 0) {
      EXPECT_EQ(bubble->height_lines(), c.height_lines);
    } else {
      EXPECT_GT(bubble->height_lines(), 1);
    }
    // However long, the answer is shown whole: the bubble is as tall as its content.
    EXPECT_EQ(bubble->height(), bubble->content_height());
    EXPECT_FALSE(window.conversation().is_thinking());
  }
}

TEST_F(BadInputTest, InvalidUtf8ShowsReplacementCharacters) {
  AgentGUI& window = make_window();
  window.append_chat("Agent", "ok \xC3 half \xFF\xFE bytes");
  window.append_chat("你", "\xE4\xBD user");
  process_pending();
  const auto& all = rows(window);
  EXPECT_EQ(bubble_in(all[all.size() - 2])->text(), "ok \uFFFD half \uFFFD\uFFFD bytes");
  // One replacement per offending byte, as the core's UTF-8 helpers count them.
  EXPECT_EQ(bubble_in(all.back())->text(), "\uFFFD\uFFFD user");
}

// Lines the bubble shows, as laid out, wrapped ones included.
int shown_lines(TextBubble& bubble) {
  int lines = 0;
  for (QTextBlock block = bubble.document()->begin(); block.isValid(); block = block.next()) {
    if (block == bubble.document()->lastBlock() && block.text().isEmpty() && lines > 0) break;
    lines += block.layout()->lineCount();
  }
  return lines;
}

// Only "\n" ends a line: the separators the text layout would also break at are shown as U+FFFD,
// so the line count is every line a bubble shows.
TEST_F(BadInputTest, OnlyLineFeedsBreakLines) {
  AgentGUI& window = make_window();
  const std::pair<std::string, std::string> cases[] = {
      {"a\u2028b\u2028c", "a\uFFFDb\uFFFDc"},
      {"a\u2029b", "a\uFFFDb"},
      {"a\nb\u2028c", "a\nb\uFFFDc"},
  };
  for (const auto& [text, shown] : cases) {
    for (const char* role : {kUserRole, kAgentRole}) {
      SCOPED_TRACE(std::string(role) + " " + text);
      window.append_chat(role, text);
      process_pending();
      TextBubble* bubble = bubble_in(last_row(window));
      ASSERT_NE(bubble, nullptr);
      EXPECT_EQ(bubble->text(), shown);
      EXPECT_EQ(shown_lines(*bubble), bubble->height_lines());
    }
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
