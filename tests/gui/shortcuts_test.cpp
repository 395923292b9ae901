// The keyboard: the menu shortcuts, Esc for the abort question, and the input box's hint.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <functional>
#include <string>

#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/settings/settings_window.h"

namespace quorvel::gui::testing {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Reply;

class ShortcutsTest : public GuiTest {
 protected:
  AgentGUI& active_window() {
    AgentGUI& window = make_window();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    window.user_input()->setFocus();
    return window;
  }

  // The entry of that text in any menu of the menu bar.
  static QAction* entry(AgentGUI& window, const QString& text) {
    for (QAction* menu : window.menuBar()->actions()) {
      if (menu->menu() == nullptr) continue;
      for (QAction* action : menu->menu()->actions())
        if (action->text() == text) return action;
    }
    return nullptr;
  }

  void run_turn(AgentGUI& window) {
    server_.enqueue(Reply::text("whole"));
    server_.enqueue(Reply::sse_pieces({"好"}));
    window.user_input()->setPlainText(QStringLiteral("你好"));
    window._send();
    finish_turns(window);
  }
};

TEST_F(ShortcutsTest, EachShortcutIsShownInItsMenuEntryAndOpensWhatTheEntryOpens) {
  struct Case {
    const char* entry;
    QKeySequence keys;
    const char* shown;
    std::function<bool(AgentGUI&)> opened;
  };
  const Case cases[] = {
      {"📚 会话历史", QKeySequence(Qt::CTRL | Qt::Key_H), "Ctrl+H",
       [](AgentGUI& w) {
         return w.menu_windows().history_window() && w.menu_windows().history_window()->isVisible();
       }},
      {"📋 查看运行日志", QKeySequence(Qt::CTRL | Qt::Key_L), "Ctrl+L",
       [](AgentGUI& w) { return w.run_log().window() && w.run_log().window()->isVisible(); }},
      {"⚙\uFE0F API 设置", QKeySequence(Qt::CTRL | Qt::Key_Comma), "Ctrl+,",
       [](AgentGUI& w) {
         SettingsWindow* settings = w.findChild<SettingsWindow*>();
         return settings && settings->isVisible();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    AgentGUI& window = active_window();
    QAction* action = entry(window, QString::fromUtf8(c.entry));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText), c.shown);
    // Typed while the input box has the focus, as a user would.
    QTest::keySequence(window.user_input(), c.keys);
    process_pending();
    EXPECT_TRUE(c.opened(window));
    if (auto* settings = window.findChild<SettingsWindow*>()) settings->close();
  }
}

TEST_F(ShortcutsTest, CtrlNStartsANewConversationFromTheInputBox) {
  AgentGUI& window = active_window();
  const std::size_t fresh = window.engine()->chat_history().size();
  run_turn(window);
  ASSERT_GT(window.engine()->chat_history().size(), fresh);
  QAction* action = entry(window, QStringLiteral("🆕 新对话"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText), "Ctrl+N");
  QTest::keySequence(window.user_input(), QKeySequence(Qt::CTRL | Qt::Key_N));
  process_pending();
  EXPECT_EQ(window.engine()->chat_history().size(), fresh);
}

TEST_F(ShortcutsTest, EscAsksTheAbortQuestionWhileATurnRunsAndDoesNothingWhenIdle) {
  AgentGUI& window = active_window();
  QAction* abort_entry = entry(window, QStringLiteral("⏹\uFE0F 中断回答\tEsc"));
  ASSERT_NE(abort_entry, nullptr);

  // Idle: nothing is asked and what is typed stays unsent.
  window.user_input()->setPlainText(QStringLiteral("还没写完"));
  QTest::keyClick(window.user_input(), Qt::Key_Escape);
  process_pending();
  EXPECT_TRUE(dialogs_->questions.empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(window.user_input()->toPlainText(), "还没写完");

  server_.enqueue(Reply::text("whole").delay_headers(500ms));
  server_.enqueue(Reply::sse_pieces({"迟到"}));
  window._send();
  ASSERT_TRUE(window.conversation().is_thinking());
  dialogs_->answer = [] { return false; };
  QTest::keyClick(window.user_input(), Qt::Key_Escape);
  ASSERT_EQ(dialogs_->questions.size(), 1u);
  // The same question the button asks.
  EXPECT_EQ(dialogs_->questions[0],
            std::make_pair(QStringLiteral("确认中断"), QStringLiteral("确定要中断当前回复吗？")));
  EXPECT_TRUE(window.conversation().is_thinking());

  // The menu entry asks it too; a yes ends the turn.
  dialogs_->answer = [] { return true; };
  window.menuBar()->actions()[0]->menu()->aboutToShow();
  EXPECT_TRUE(abort_entry->isEnabled());
  abort_entry->trigger();
  EXPECT_EQ(dialogs_->questions.size(), 2u);
  finish_turns(window);
  EXPECT_FALSE(window.conversation().is_thinking());
  window.menuBar()->actions()[0]->menu()->aboutToShow();
  EXPECT_FALSE(abort_entry->isEnabled());
}

TEST_F(ShortcutsTest, TheEmptyInputBoxShowsItsHintInGrey) {
  AgentGUI& window = make_window();
  InputBox* input = window.user_input();
  EXPECT_EQ(input->placeholderText(), "输入消息，Enter 发送，Shift+Enter 换行");
  input->clear();
  process_pending();
  // The hint is drawn in a grey, neither the text colour nor the box's white.
  const QImage image = input->viewport()->grab().toImage();
  bool grey = false;
  for (int x = 0; x < image.width() && !grey; ++x) {
    for (int y = 0; y < image.height() && !grey; ++y) {
      const QColor pixel = image.pixelColor(x, y);
      grey = pixel.red() == pixel.green() && pixel.green() == pixel.blue() && pixel.red() > 0x90 &&
             pixel.red() < 0xd0;
    }
  }
  EXPECT_TRUE(grey);
}

}  // namespace
}  // namespace quorvel::gui::testing
