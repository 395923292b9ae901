#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>
#include <QWindow>

#include "gui/chat_view/input_box.h"
#include "gui/windows/donation_window.h"
#include "gui_fixture.h"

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
  EXPECT_EQ(bubble->height_lines(), 8);
  EXPECT_EQ(bubble->height(), bubble->pixel_height_for(8));
  EXPECT_EQ(bubble->document()->findBlockByNumber(4).text(), "当前模型：my-model");
  EXPECT_EQ(window.bubbles().current_message_widget(), bubble);
  EXPECT_TRUE(window.user_input()->hasFocus());
}

TEST_F(MainWindowTest, ConfigFileOverridesTheStartValues) {
  dir_.write("config.json", R"({"model_name": "from-file", "custom_plugin_paths": []})");
  AgentGUI& window = make_window("start-model");
  EXPECT_EQ(window.model_name(), "from-file");
  EXPECT_EQ(window.api_key(), "sk-test");
  EXPECT_EQ(window.engine()->model_name(), "from-file");
  EXPECT_EQ(bubble_in(rows(window)[0])->document()->findBlockByNumber(4).text(), "当前模型：from-file");
}

struct BubbleCase {
  const char* name;
  std::string role;
  std::string text;
  BubbleRole expected_role;
  int height_lines;
  bool scrolled_to_end;
};

TEST_F(MainWindowTest, AppendChatMakesRowsByTheHeightRule) {
  const BubbleCase cases[] = {
      {"empty agent bubble", "Agent", "", BubbleRole::agent, 1, false},
      {"20 user lines", "你", numbered_lines(20) + "\n**raw** `marks`", BubbleRole::user, 15, true},
      {"500 characters in one line", "你", std::string(500, 'x'), BubbleRole::user, 1, true},
      {"other role text", "someone", "hi", BubbleRole::user, 1, false},
      {"three agent lines", "Agent", "a\nb\nc", BubbleRole::agent, 3, false},
  };
  AgentGUI& window = make_window();
  for (const BubbleCase& c : cases) {
    SCOPED_TRACE(c.name);
    window.append_chat(c.role, c.text);
    process_pending();
    MessageRow* row = last_row(window);
    TextBubble* bubble = bubble_in(row);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(row->role(), c.expected_role);
    EXPECT_EQ(bubble->role(), c.expected_role);
    EXPECT_EQ(bubble->height_lines(), c.height_lines);
    EXPECT_EQ(bubble->height(), bubble->pixel_height_for(c.height_lines));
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
    if (c.scrolled_to_end) {
      EXPECT_EQ(bubble->verticalScrollBar()->value(), bubble->verticalScrollBar()->maximum());
      EXPECT_GT(bubble->verticalScrollBar()->maximum(), 0);
    }
    // The chat view follows new content.
    EXPECT_EQ(window.chat_area()->verticalScrollBar()->value(),
              window.chat_area()->verticalScrollBar()->maximum());
  }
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
  EXPECT_EQ(bubble->runs(), (std::vector<MarkdownRun>{{"Done\n", "h2"}, {"line\n", ""}}));
  EXPECT_EQ(bubble->height_lines(), 2);
  EXPECT_EQ(window.bubbles().current_message_widget(), bubble);
  EXPECT_EQ(rows(window).size(), 2u);
}

TEST_F(MainWindowTest, UpdateThinkingChangesNothingWithoutALabel) {
  AgentGUI& window = make_window();
  TextBubble* welcome = bubble_in(rows(window)[0]);
  const std::string before = welcome->text();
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
  window.resize(300, 300);
  process_pending();
  EXPECT_EQ(window.size(), QSize(600, 450));
  EXPECT_LT(bubble->width(), wide);
  EXPECT_EQ(bubble->width() + 15 + 80 + 10 + last_row(window)->avatar()->width(),
            window.chat_area()->viewport()->width());
}

struct WheelCase {
  int delta;
  int units;
};

TEST_F(MainWindowTest, TheWheelAnywhereScrollsTheChatByWholeNotches) {
  const WheelCase cases[] = {{120, -1}, {-240, 2}, {60, 0}, {-119, 0}, {360, -3}};
  AgentGUI& window = make_window();
  for (int i = 0; i < 30; ++i) window.append_chat("Agent", "x\ny\nz");
  process_pending();
  QScrollBar* bar = window.chat_area()->verticalScrollBar();
  const int step = window.chat_area()->unit_step();
  window._toggle_log_window();
  process_pending();
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.delta);
    for (QWidget* target :
         {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.run_log().window())}) {
      bar->setValue(bar->maximum() / 2);
      const int start = bar->value();
      const QPointF inside(20, 100);
      QWheelEvent event(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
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
  const InputHeightCase cases[] = {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 6}, {7, 8}, {10, 8}};
  AgentGUI& window = make_window();
  InputBox* input = window.user_input();
  for (const InputHeightCase& c : cases) {
    SCOPED_TRACE(c.text_lines);
    input->clear();
    for (int i = 0; i < c.text_lines; ++i) {
      if (i > 0) QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
      QTest::keyClicks(input, "ab");
    }
    QTest::keyClick(input, Qt::Key_Shift);
    EXPECT_EQ(input->height_lines(), c.height_lines);
  }
  // The strip keeps its height whatever the box asks for.
  EXPECT_EQ(input->parentWidget()->height(), 100);
}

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
    if (c.busy || c.sent) {
      server_.enqueue(
          quorvel::testing::Reply::text("ok").delay_headers(std::chrono::milliseconds(c.busy ? 300 : 0)));
      server_.enqueue(quorvel::testing::Reply::sse_pieces({"ok"}));
    }
    AgentGUI& window = make_window();
    dialogs_->questions.clear();
    dialogs_->answer = [] { return false; };
    InputBox* input = window.user_input();
    if (c.busy) {
      QTest::keyClicks(input, "first");
      QTest::keyClick(input, Qt::Key_Return);
      process_pending();
      ASSERT_TRUE(window.conversation().is_thinking());
    } else {
      QTest::keyClicks(input, "hi");
    }
    const std::size_t rows_before = rows(window).size();
    QTest::keyClick(input, Qt::Key_Return, c.modifiers);
    process_pending();
    EXPECT_EQ(input->toPlainText().toStdString(), c.text_after);
    EXPECT_EQ(dialogs_->questions.size(), static_cast<std::size_t>(c.questions));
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
       {"🆕 新对话", "📚 会话历史", "---", "📋 查看运行日志", "---", "⏹\uFE0F 中断回答\tEsc", "❌ 退出"}},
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
  window.menuBar()->actions()[0]->menu()->actions()[3]->trigger();
  EXPECT_NE(window.run_log().window(), nullptr);
}

TEST_F(MainWindowTest, SendButtonLooks) {
  server_.enqueue(quorvel::testing::Reply::text("ok").delay_headers(std::chrono::milliseconds(200)));
  server_.enqueue(quorvel::testing::Reply::sse_pieces({"ok"}));
  AgentGUI& window = make_window();
  QPushButton* button = window.send_btn();
  EXPECT_EQ(button->text(), "发送 (S)");
  EXPECT_EQ(background_of(button), QColor("#07c160"));
  QTest::keyClicks(window.user_input(), "go");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), "中断");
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
