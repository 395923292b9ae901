#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "gui/chat_view/code_block_view.h"
#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/windows/donation_window.h"

namespace quorvel::gui::testing {
namespace {

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  return text;
}

using MainWindowTest = GuiTest;

TEST_F(MainWindowTest, StartsWithTheWelcomeBubble) {
  AgentGUI& window = make_window("my-model");
  EXPECT_EQ(window.windowTitle(), "AI Agent");
  EXPECT_EQ(window.minimumSize(), QSize(600, 450));
  ASSERT_EQ(rows(window).size(), 1u);
  MessageRow* row = rows(window)[0];
  EXPECT_EQ(row->role(), BubbleRole::agent);
  EXPECT_EQ(row->avatar()->text(), "🤖");
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d$").match(row->time_label()->text()).hasMatch());
  TextBubble* bubble = bubble_in(row);
  ASSERT_NE(bubble, nullptr);
  // Five lines with a gap between paragraphs; the model's line is the third.
  EXPECT_EQ(bubble->height_lines(), 5);
  EXPECT_EQ(bubble->height(), bubble->content_height());
  EXPECT_EQ(bubble->document()->findBlockByNumber(2).text(), "当前模型：my-model");
  EXPECT_EQ(window.bubbles().current_message_widget(), bubble);
  EXPECT_TRUE(window.user_input()->hasFocus());
}

TEST_F(MainWindowTest, ConfigFileOverridesTheStartValues) {
  dir_.write("config.json", R"({"model_name": "from-file", "custom_plugin_paths": []})");
  AgentGUI& window = make_window("start-model");
  EXPECT_EQ(window.model_name(), "from-file");
  EXPECT_EQ(window.api_key(), "sk-test");
  EXPECT_EQ(window.engine()->model_name(), "from-file");
  EXPECT_EQ(bubble_in(rows(window)[0])->document()->findBlockByNumber(2).text(), "当前模型：from-file");
}

struct BubbleCase {
  const char* name;
  std::string role;
  std::string text;
  BubbleRole expected_role;
  int lines;  // as laid out; 0: wrapped into more than one
};

// The rectangle of `block`'s line `line` in the chat view's viewport.
QRect line_in_view(TextBubble& bubble, const QTextBlock& block, int line, QWidget* view) {
  const QRectF block_rect = bubble.document()->documentLayout()->blockBoundingRect(block);
  const QTextLine text_line = block.layout()->lineAt(line);
  const QRect in_bubble = QRectF(block_rect.left() + text_line.x(), block_rect.top() + text_line.y(),
                                 std::max<qreal>(1, text_line.naturalTextWidth()), text_line.height())
                              .toAlignedRect();
  return QRect(bubble.viewport()->mapTo(view, in_bubble.topLeft()), in_bubble.size());
}

// What a user sees of an answer: every line, the first and the last inside the chat's visible area,
// with nothing to scroll inside the bubble.
void expect_shows_everything(TextBubble& bubble, ChatArea& chat) {
  EXPECT_EQ(bubble.verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(bubble.verticalScrollBar()->isVisibleTo(&bubble));
  EXPECT_EQ(bubble.height(), bubble.content_height());
  EXPECT_GE(bubble.viewport()->height(), std::ceil(bubble.document()->size().height()));
  QTextBlock first = bubble.document()->begin();
  while (first.isValid() && first.layout()->lineCount() == 0) first = first.next();
  QTextBlock last = bubble.document()->lastBlock();
  // Spacers around tables and code blocks hold no line a user could see.
  auto holds_nothing = [](const QTextBlock& block) {
    return block.layout()->lineCount() == 0 || block.blockFormat().boolProperty(kSpacerProperty);
  };
  while (last.isValid() && holds_nothing(last)) last = last.previous();
  ASSERT_TRUE(first.isValid() && last.isValid());
  const QRect visible = chat.viewport()->rect();
  const QRect first_line = line_in_view(bubble, first, 0, chat.viewport());
  const QRect last_line = line_in_view(bubble, last, last.layout()->lineCount() - 1, chat.viewport());
  EXPECT_TRUE(visible.contains(first_line)) << "first line at y " << first_line.y();
  EXPECT_TRUE(visible.contains(last_line))
      << "last line at y " << last_line.y() << " of " << visible.height();
}

std::string forty_lines() {
  std::string text = "# 标题在第一行";
  for (int i = 2; i <= 40; ++i) text += "\n第 " + std::to_string(i) + " 行";
  return text;
}

TEST_F(MainWindowTest, BubblesAreAsTallAsWhatTheyShow) {
  const BubbleCase cases[] = {
      {"empty agent bubble", "Agent", "", BubbleRole::agent, 1},
      {"one-line answer", "Agent", "好的。", BubbleRole::agent, 1},
      {"20 user lines", "你", numbered_lines(20) + "\n**raw** `marks`", BubbleRole::user, 21},
      {"500 characters in one line", "你", std::string(500, 'x'), BubbleRole::user, 0},
      {"wrapped paragraph", "Agent", std::string(60, 'a') + " " + std::string(400, 'b'), BubbleRole::agent,
       0},
      {"other role text", "someone", "hi", BubbleRole::user, 1},
      {"three agent lines", "Agent", "a\nb\nc", BubbleRole::agent, 3},
      {"40-line answer", "Agent", forty_lines(), BubbleRole::agent, 40},
      {"table", "Agent", "| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |", BubbleRole::agent, 0},
      {"code block first and last", "Agent", "```\nx\ny\n```", BubbleRole::agent, 2},
  };
  AgentGUI& window = make_window();
  // Tall enough for the 40 lines.
  window.resize(900, 1300);
  process_pending();
  for (const BubbleCase& c : cases) {
    SCOPED_TRACE(c.name);
    window.append_chat(c.role, c.text);
    process_pending();
    MessageRow* row = last_row(window);
    TextBubble* bubble = bubble_in(row);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(row->role(), c.expected_role);
    EXPECT_EQ(bubble->role(), c.expected_role);
    if (c.lines > 0) {
      EXPECT_EQ(bubble->height_lines(), c.lines);
    } else {
      EXPECT_GT(bubble->height_lines(), 1);
    }
    EXPECT_EQ(window.bubbles().current_message_widget(), bubble);
    if (c.expected_role == BubbleRole::user) {
      EXPECT_EQ(bubble->text(), c.text);  // unformatted, marks included
      EXPECT_EQ(row->avatar()->text(), QString::fromUtf8("\U0001F9D1\u200D\U0001F680"));
      EXPECT_GT(row->avatar()->x(), bubble->x());
      EXPECT_EQ(background_of(bubble), QColor("#95ec69"));
    } else {
      EXPECT_LT(row->avatar()->x(), bubble->x());
      EXPECT_EQ(background_of(bubble), QColor("#ffffff"));
    }
    // The chat view follows new content.
    EXPECT_EQ(window.chat_area()->verticalScrollBar()->value(),
              window.chat_area()->verticalScrollBar()->maximum());
    if (bubble->code_blocks().empty()) {
      expect_shows_everything(*bubble, *window.chat_area());
    } else {
      EXPECT_TRUE(window.chat_area()->viewport()->rect().contains(
          QRect(bubble->code_blocks().front()->mapTo(window.chat_area()->viewport(), QPoint(0, 0)),
                bubble->code_blocks().front()->size())));
    }
  }
}

// The bubble's frame and its text area are one: the same colour from edge to edge, the text inset
// by the same padding on both sides, no scrollbar standing out of the corner.
TEST_F(MainWindowTest, BubblesHaveNoNotch) {
  AgentGUI& window = make_window();
  window.append_chat("Agent", "agent text");
  window.append_chat("你", "user text");
  process_pending();
  for (MessageRow* row : {rows(window)[1], rows(window)[2]}) {
    TextBubble* bubble = bubble_in(row);
    ASSERT_NE(bubble, nullptr);
    SCOPED_TRACE(bubble->objectName().toStdString());
    EXPECT_EQ(bubble->viewport()->geometry(), bubble->rect().adjusted(12, 10, -12, -10));
    EXPECT_EQ(bubble->width(), bubble->viewport()->width() + 24);
    EXPECT_FALSE(bubble->verticalScrollBar()->isVisibleTo(bubble));
    const QImage look = bubble->grab().toImage();
    const QColor fill = look.pixelColor(2, 2);
    for (const QPoint corner : {QPoint(look.width() - 3, 2), QPoint(look.width() - 3, look.height() - 3),
                                QPoint(2, look.height() - 3)}) {
      EXPECT_EQ(look.pixelColor(corner), fill) << corner.x() << "," << corner.y();
    }
  }
}

// The view follows the stream at the bottom; scrolled up, the reader keeps their place and
// "↓ 新消息" brings them back; a message the user sends always brings the view down.
TEST_F(MainWindowTest, TheChatFollowsUnlessTheUserScrolledUp) {
  AgentGUI& window = make_window();
  for (int i = 0; i < 20; ++i) window.append_chat("Agent", "x\ny\nz");
  process_pending();
  ChatArea& chat = *window.chat_area();
  QScrollBar* bar = chat.verticalScrollBar();
  QPushButton* button = chat.new_messages_button();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(button->isVisible());

  chat.scroll_units(-5);
  const int reading = bar->value();
  ASSERT_LT(reading, bar->maximum());
  window.append_chat("Agent", "more\nlines");
  process_pending();
  window.bubbles().stream_into_current("\nand a streamed piece");
  process_pending();
  EXPECT_EQ(bar->value(), reading);
  EXPECT_FALSE(chat.following());
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(button->text(), "↓ 新消息");
  EXPECT_TRUE(chat.viewport()->geometry().contains(button->geometry()));

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(button->isVisible());
  window.bubbles().stream_into_current("\nfollowed again");
  process_pending();
  EXPECT_EQ(bar->value(), bar->maximum());

  // Scrolling back down by hand follows too.
  chat.scroll_units(-5);
  window.append_chat("Agent", "x");
  process_pending();
  EXPECT_TRUE(button->isVisible());
  chat.scroll_units(100);
  EXPECT_TRUE(chat.following());
  EXPECT_FALSE(button->isVisible());

  chat.scroll_units(-5);
  window.append_chat("你", "my own message");
  process_pending();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(button->isVisible());
}

TEST_F(MainWindowTest, ThinkingLabelTurnsIntoAnAgentBubble) {
  AgentGUI& window = make_window();
  window.append_thinking();
  process_pending();
  MessageRow* row = last_row(window);
  EXPECT_EQ(text_of(row->content()), "思考中...");
  EXPECT_EQ(row->role(), BubbleRole::agent);
  EXPECT_EQ(window.bubbles().current_message_widget(), row->content());
  // Only as wide as its text.
  EXPECT_LT(row->content()->width(), row->width() / 2);

  window.update_thinking_to_message("## Done\nline");
  TextBubble* bubble = bubble_in(row);
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->runs(), (std::vector<MarkdownRun>{{"Done\n", "h2"}, {"line", ""}}));
  EXPECT_EQ(bubble->height_lines(), 2);
  EXPECT_EQ(window.bubbles().current_message_widget(), bubble);
  EXPECT_EQ(rows(window).size(), 2u);
}

TEST_F(MainWindowTest, UpdateThinkingChangesNothingWithoutALabel) {
  AgentGUI& window = make_window();
  TextBubble* welcome = bubble_in(rows(window)[0]);
  const std::string before = welcome->text();
  // The current widget is the welcome bubble here, so a change that skipped the check for a
  // thinking label would overwrite it.
  window.update_thinking_to_message("changed");
  EXPECT_EQ(welcome->text(), before);
  EXPECT_EQ(window.bubbles().current_message_widget(), welcome);
  EXPECT_EQ(rows(window).size(), 1u);
}

TEST_F(MainWindowTest, BubblesRewrapWhenTheWindowIsResized) {
  AgentGUI& window = make_window();
  window.append_chat("Agent", std::string(300, 'w'));
  process_pending();
  TextBubble* bubble = bubble_in(last_row(window));
  window.resize(1200, 650);
  process_pending();
  const int wide = bubble->width();
  const int low = bubble->height();
  window.resize(300, 300);
  process_pending();
  EXPECT_EQ(window.size(), QSize(600, 450));
  EXPECT_LT(bubble->width(), wide);
  // Narrower is taller: every wrapped line still shows.
  EXPECT_GT(bubble->height(), low);
  expect_shows_everything(*bubble, *window.chat_area());
  EXPECT_EQ(bubble->width() + 15 + 80 + 10 + last_row(window)->avatar()->width(),
            window.chat_area()->viewport()->width());
}

// A long chat keeps only the rows near the view laid out; the others keep their place and height and
// show their text again when the user scrolls back to them.
TEST_F(MainWindowTest, RowsFarFromTheViewSleepAndWakeWhereTheyWere) {
  AgentGUI& window = make_window();
  for (int i = 0; i < 150; ++i) {
    window.append_chat(i % 3 == 0 ? "你" : "Agent",
                       "## 第 " + std::to_string(i) + " 条\n| a | b |\n|---|---|\n| 1 | 2 |");
  }
  process_pending();
  ChatArea& chat = *window.chat_area();
  TextBubble* early = bubble_in(rows(window)[5]);
  TextBubble* late = bubble_in(rows(window).back());
  const int early_height = early->height();
  EXPECT_TRUE(early->asleep());
  EXPECT_TRUE(early->document()->isEmpty());
  EXPECT_FALSE(late->asleep());
  EXPECT_EQ(early->height(), early_height);

  chat.scroll_units(-100'000);
  process_pending();
  EXPECT_FALSE(early->asleep());
  EXPECT_EQ(early->height(), early_height);
  EXPECT_EQ(early->document()->findBlockByNumber(0).text(), "第 4 条");
  // The newest rows never sleep, wherever the user reads.
  EXPECT_FALSE(late->asleep());

  // Scrolled to the middle, the rows there wake and the view stays on them.
  chat.scroll_units(400);
  process_pending();
  const int value = chat.verticalScrollBar()->value();
  for (MessageRow* row : rows(window)) {
    const QRect place(row->mapTo(chat.chat_frame(), QPoint(0, 0)), row->size());
    if (place.bottom() < value || place.top() > value + chat.viewport()->height()) continue;
    TextBubble* bubble = bubble_in(row);
    ASSERT_NE(bubble, nullptr);
    EXPECT_FALSE(bubble->asleep());
    EXPECT_FALSE(bubble->document()->isEmpty());
  }
  EXPECT_EQ(chat.verticalScrollBar()->value(), value);
  // Reading a sleeping bubble wakes it, a user's as it was typed, an answer as rendered.
  TextBubble* far_user = bubble_in(rows(window)[1]);
  TextBubble* far_answer = bubble_in(rows(window)[2]);
  ASSERT_TRUE(far_user->asleep() && far_answer->asleep());
  EXPECT_EQ(far_user->text(), "## 第 0 条\n| a | b |\n|---|---|\n| 1 | 2 |");
  EXPECT_EQ(far_answer->text(), "第 1 条\na\nb\n1\n2");
  EXPECT_FALSE(far_user->asleep() || far_answer->asleep());
}

// One wheel event: `delta` is the vertical angle delta, `units` the steps the chat's scroll bar
// must move, negative being upwards.
struct WheelCase {
  int delta;
  int units;
};

TEST_F(MainWindowTest, TheWheelAnywhereScrollsTheChatByWholeNotches) {
  // A notch is 120, and the division drops the remainder towards zero: -240 moves 2 steps down,
  // while 60 and -119 move nothing.
  const WheelCase cases[] = {{120, -1}, {-240, 2}, {60, 0}, {-119, 0}, {360, -3}};
  AgentGUI& window = make_window();
  // Enough rows to give the chat a scroll range with room on both sides of the middle.
  for (int i = 0; i < 30; ++i) window.append_chat("Agent", "x\ny\nz");
  process_pending();
  QScrollBar* bar = window.chat_area()->verticalScrollBar();
  const int step = window.chat_area()->unit_step();
  // Opens a second top-level window, because the wheel over the log has to scroll the chat as
  // well.
  window._toggle_log_window();
  process_pending();
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.delta);
    for (QWidget* target :
         {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.run_log().window())}) {
      // Starting from the middle keeps either end of the range from cutting a movement short.
      bar->setValue(bar->maximum() / 2);
      const int start = bar->value();
      const QPointF inside(20, 100);
      QWheelEvent event(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      // Sent to the window handle and not to a widget, so Qt itself finds the widget under the
      // point, as for real input.
      QCoreApplication::sendEvent(target->windowHandle(), &event);
      EXPECT_EQ(bar->value(), start + c.units * step);
    }
  }
}

struct InputHeightCase {
  int text_lines;
  int height_lines;
};

TEST_F(MainWindowTest, InputBoxHeightFollowsItsLines) {
  // The box shows one line more than it holds, kept between 3 and 8: 2 lines give 3, 5 give 6, and
  // 10 stay at 8.
  const InputHeightCase cases[] = {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 6}, {7, 8}, {10, 8}};
  AgentGUI& window = make_window();
  InputBox* input = window.user_input();
  for (const InputHeightCase& c : cases) {
    SCOPED_TRACE(c.text_lines);
    input->clear();
    for (int i = 0; i < c.text_lines; ++i) {
      // Shift goes with Return because Return alone would send the text.
      if (i > 0) QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
      QTest::keyClicks(input, "ab");
    }
    // Changes no text, but gives the empty case a key event too, so the height is read after a key
    // in every case.
    QTest::keyClick(input, Qt::Key_Shift);
    EXPECT_EQ(input->height_lines(), c.height_lines);
  }
  // The strip keeps its height whatever the box asks for.
  EXPECT_EQ(input->parentWidget()->height(), 100);
}

// One key press in the idle or busy state. `questions` counts the abort questions asked, and
// `sent` says whether the press starts a turn.
struct EnterCase {
  const char* name;
  Qt::KeyboardModifiers modifiers;
  bool busy;
  std::string text_after;
  int questions;
  bool sent;
};

TEST_F(MainWindowTest, EnterKeysInBothStates) {
  const EnterCase cases[] = {
      {"Enter when idle sends", Qt::NoModifier, false, "", 0, true},
      {"Shift+Enter when idle breaks the line", Qt::ShiftModifier, false, "hi\n", 0, false},
      {"Ctrl+Enter when idle sends", Qt::ControlModifier, false, "", 0, true},
      {"Enter when busy asks to abort", Qt::NoModifier, true, "", 1, false},
      {"Shift+Enter when busy does nothing", Qt::ShiftModifier, true, "", 0, false},
      {"Ctrl+Enter when busy does nothing", Qt::ControlModifier, true, "", 0, false},
  };
  for (const EnterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies are queued only when a turn will use them; left-over ones would be served to a later
    // case. A turn takes two, a plain one and then a streamed one. In the busy cases the first is
    // held back for 300 ms, so that the key arrives while the turn is still running.
    if (c.busy || c.sent) {
      server_.enqueue(
          quorvel::testing::Reply::text("ok").delay_headers(std::chrono::milliseconds(c.busy ? 300 : 0)));
      server_.enqueue(quorvel::testing::Reply::sse_pieces({"ok"}));
    }
    AgentGUI& window = make_window();
    dialogs_->questions.clear();
    // Declining the abort question lets the running turn finish normally.
    dialogs_->answer = [] { return false; };
    InputBox* input = window.user_input();
    if (c.busy) {
      QTest::keyClicks(input, "first");
      QTest::keyClick(input, Qt::Key_Return);
      process_pending();
      // Makes sure the case really is busy; otherwise the key press below would test the idle
      // state.
      ASSERT_TRUE(window.conversation().is_thinking());
    } else {
      QTest::keyClicks(input, "hi");
    }
    // Counted after the first message of a busy case, so only rows added by the tested key show up
    // in the difference.
    const std::size_t rows_before = rows(window).size();
    QTest::keyClick(input, Qt::Key_Return, c.modifiers);
    process_pending();
    EXPECT_EQ(input->toPlainText().toStdString(), c.text_after);
    EXPECT_EQ(dialogs_->questions.size(), static_cast<std::size_t>(c.questions));
    // Sending adds two rows, the user's message and the agent's.
    EXPECT_EQ(rows(window).size(), rows_before + (c.sent ? 2 : 0));
    finish_turns(window);
    EXPECT_FALSE(window.conversation().is_thinking());
  }
}

TEST_F(MainWindowTest, MenusHoldEveryEntry) {
  AgentGUI& window = make_window();
  std::vector<std::pair<QString, QStringList>> menus;
  for (QAction* action : window.menuBar()->actions()) {
    QStringList entries;
    if (QMenu* menu = action->menu()) {
      for (QAction* entry : menu->actions()) entries << (entry->isSeparator() ? "---" : entry->text());
    }
    menus.emplace_back(action->text(), entries);
  }
  const std::vector<std::pair<QString, QStringList>> expected = {
      {"文件",
       {"🆕 新对话", "📚 会话历史", "📝 压缩对话", "---", "📋 查看运行日志", "---", "⏹\uFE0F 中断回答\tEsc",
        "❌ 退出"}},
      {"设置", {"⚙\uFE0F API 设置", "🛡\uFE0F 工具权限"}},
      {"开发者", {"🔌 插件管理", "---", "📖 插件开发文档"}},
      {"💰 捐赠", {}},
      {"帮助", {"📖 使用说明", "---", "ℹ\uFE0F 关于"}},
  };
  EXPECT_EQ(menus, expected);

  window.menuBar()->actions()[3]->trigger();
  EXPECT_EQ(window.findChildren<DonationWindow*>().size(), 1);

  window.menuBar()->actions()[0]->menu()->actions()[1]->trigger();
  EXPECT_NE(window.menu_windows().history_window(), nullptr);
  window.menuBar()->actions()[0]->menu()->actions()[4]->trigger();
  EXPECT_NE(window.run_log().window(), nullptr);
}

TEST_F(MainWindowTest, SendButtonLooks) {
  // The delay keeps the turn running while the busy look is read.
  server_.enqueue(quorvel::testing::Reply::text("ok").delay_headers(std::chrono::milliseconds(200)));
  server_.enqueue(quorvel::testing::Reply::sse_pieces({"ok"}));
  AgentGUI& window = make_window();
  QPushButton* button = window.send_btn();
  EXPECT_EQ(button->text(), "发送 (S)");
  EXPECT_EQ(background_of(button), QColor("#07c160"));
  QTest::keyClicks(window.user_input(), "go");
  QTest::mouseClick(button, Qt::LeftButton);
  // Read without letting events run first: the button must change within the click itself.
  EXPECT_EQ(button->text(), "中断");
  // Stays enabled during a turn because it now serves to interrupt it.
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(background_of(button), QColor("#ff4444"));
  EXPECT_TRUE(window.user_input()->isReadOnly());
  finish_turns(window);
  EXPECT_EQ(button->text(), "发送 (S)");
  EXPECT_EQ(background_of(button), QColor("#07c160"));
  EXPECT_FALSE(window.user_input()->isReadOnly());
}

}  // namespace
}  // namespace quorvel::gui::testing
