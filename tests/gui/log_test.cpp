#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <thread>

#include "gui/gui_fixture.h"
#include "gui/log_window.h"
#include "gui/qt_root_window.h"
#include "gui/run_log.h"

namespace quorvel::gui::testing {
namespace {

using LogTest = GuiTest;

QStringList window_lines(const LogWindow& log_window) {
  QStringList lines = log_window.log_box()->toPlainText().split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

struct LevelCase {
  std::string level;
  std::string tag;
  const char* color;
};

TEST_F(LogTest, EntriesCarryTimeLevelAndColour) {
  const LevelCase cases[] = {
      {"INFO", "info", "#569cd6"},       {"SUCCESS", "success", "#4ec9b0"}, {"ERROR", "error", "#f48771"},
      {"WARNING", "warning", "#cca700"}, {"THOUGHT", "thought", "#dcdcaa"}, {"ACTION", "action", "#cccccc"},
      {"warning", "warning", "#cca700"}, {"Custom", "custom", "#cccccc"},
  };
  AgentGUI& window = make_window();
  window._toggle_log_window();
  LogWindow* log_window = window.run_log().window();
  ASSERT_NE(log_window, nullptr);
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    window.add_log("x", c.level);
    const LogLine& line = window.run_log().history().lines().back();
    const QRegularExpression form(
        QString("^\\[\\d\\d:\\d\\d:\\d\\d\\] %1: x$").arg(QString::fromStdString(c.level)));
    EXPECT_TRUE(form.match(QString::fromStdString(line.entry)).hasMatch()) << line.entry;
    EXPECT_EQ(line.level, c.tag);
    const QTextBlock block = log_window->log_box()->document()->lastBlock().previous();
    EXPECT_EQ(block.text().toStdString(), line.entry);
    EXPECT_EQ(log_window->tag_at(block.position()), c.tag);
    EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), QColor(c.color));
  }
  window.add_log("x");
  EXPECT_TRUE(window.run_log().history().lines().back().entry.ends_with("] INFO: x"));
}

TEST_F(LogTest, MultiLineMessageIsOneEntryInItsColour) {
  AgentGUI& window = make_window();
  window._toggle_log_window();
  window.add_log("first\nsecond", "ERROR");
  const QTextDocument* document = window.run_log().window()->log_box()->document();
  const QTextBlock second = document->lastBlock().previous();
  EXPECT_EQ(second.text(), "second");
  EXPECT_EQ(second.previous().text().right(5), "first");
  for (const QTextBlock& block : {second, second.previous()}) {
    EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), QColor("#f48771"));
  }
}

TEST_F(LogTest, HistoryKeepsTheLatestThousand) {
  AgentGUI& window = make_window();
  const std::size_t at_start = window.run_log().history().lines().size();
  for (int i = 1; i <= 1001; ++i) window.add_log("entry " + std::to_string(i));
  ASSERT_EQ(window.run_log().history().lines().size(), 1000u);
  EXPECT_GT(at_start, 0u);  // the engine's start-up lines came first
  EXPECT_TRUE(window.run_log().history().lines().front().entry.ends_with("INFO: entry 2"));
  EXPECT_TRUE(window.run_log().history().lines().back().entry.ends_with("INFO: entry 1001"));
}

TEST_F(LogTest, WindowOpensFromTheHistoryAndTogglesClosed) {
  AgentGUI& window = make_window();
  // Lines logged while the engine loaded its plugins are there when the window first opens.
  const std::size_t start_lines = window.run_log().history().lines().size();
  ASSERT_GT(start_lines, 0u);
  window._toggle_log_window();
  ASSERT_NE(window.run_log().window(), nullptr);
  EXPECT_EQ(window.run_log().window()->windowTitle(), "运行日志");
  EXPECT_EQ(window.run_log().window()->size(), QSize(500, 400));
  EXPECT_EQ(window_lines(*window.run_log().window()).size(), static_cast<qsizetype>(start_lines));
  EXPECT_EQ(window_lines(*window.run_log().window()).front().toStdString(),
            window.run_log().history().lines().front().entry);

  for (int i = 1; i <= 1500; ++i) window.add_log("entry " + std::to_string(i));
  // An open window is never capped.
  EXPECT_EQ(window_lines(*window.run_log().window()).size(), static_cast<qsizetype>(start_lines + 1500));

  window._toggle_log_window();
  process_pending();
  EXPECT_EQ(window.run_log().window(), nullptr);
  window._toggle_log_window();
  const QStringList reopened = window_lines(*window.run_log().window());
  ASSERT_EQ(reopened.size(), 1000);
  EXPECT_TRUE(reopened.front().endsWith("INFO: entry 501"));
  EXPECT_TRUE(reopened.back().endsWith("INFO: entry 1500"));

  // Closed with its own close button: the next toggle opens a new window.
  window.run_log().window()->close();
  process_pending();
  EXPECT_EQ(window.run_log().window(), nullptr);
  window._toggle_log_window();
  EXPECT_NE(window.run_log().window(), nullptr);
}

// A window's engine always logs while it loads, so only a run log of its own starts empty.
TEST(RunLogTest, EmptyHistoryShowsTheWaitingLine) {
  const QString waiting = "[系统] 日志窗口已打开，等待日志输出...";
  QWidget main_window;
  const Fonts fonts;
  RunLog log(std::make_shared<QtRootWindow>(&main_window, std::make_shared<ScriptedDialogs>()), fonts,
             main_window);
  log.toggle_window();
  ASSERT_NE(log.window(), nullptr);
  EXPECT_EQ(window_lines(*log.window()), QStringList{waiting});
  EXPECT_EQ(log.window()->tag_at(0), "info");
  log.add("next", "SUCCESS");
  const QStringList lines = window_lines(*log.window());
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], waiting);
  EXPECT_EQ(lines[1].toStdString(), log.history().lines().back().entry);
  const QTextBlock next = log.window()->log_box()->document()->lastBlock().previous();
  EXPECT_EQ(log.window()->tag_at(next.position()), "success");
  // The waiting line is shown, never kept.
  EXPECT_EQ(log.history().lines().size(), 1u);
}

// Three threads flood the log while the window is open: nothing is lost from the window, the
// history stays capped, each thread's lines keep their order, and the event loop keeps running.
TEST_F(LogTest, FloodFromThreeThreads) {
  constexpr int kPerThread = 33'334;
  AgentGUI& window = make_window();
  window._toggle_log_window();
  const QTextDocument* shown = window.run_log().window()->log_box()->document();
  const int before = shown->blockCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&window, t] {
      const LogCallback log = window.run_log().callback();
      for (int i = 0; i < kPerThread; ++i) log("t" + std::to_string(t) + " " + std::to_string(i), "INFO");
    });
  }
  int loop_turns = 0;
  ASSERT_TRUE(process_until([&] {
    ++loop_turns;
    return shown->blockCount() == before + 3 * kPerThread;
  }));
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(loop_turns, 1);
  EXPECT_EQ(window.run_log().history().lines().size(), 1000u);

  std::vector<int> last_seen(3, -1);
  for (const LogLine& line : window.run_log().history().lines()) {
    const std::size_t at = line.entry.find("INFO: t");
    ASSERT_NE(at, std::string::npos);
    const int thread = line.entry[at + 7] - '0';
    const int number = std::stoi(line.entry.substr(at + 9));
    EXPECT_GT(number, last_seen[thread]);
    last_seen[thread] = number;
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
