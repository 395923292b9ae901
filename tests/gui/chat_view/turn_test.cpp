// What one agent turn shows beside its answer: tool steps while they run, the thinking block, the
// lines under the answer; the same when the conversation is reopened; the line between two
// conversations; where a reopened conversation lands.
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <optional>

#include "core/history/conversation_recorder.h"
#include "core/history/history_store.h"
#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/hold.h"
#include "gui/turn_view.h"
#include "gui/windows/history_window.h"
#include "support/test_plugins.h"

namespace quorvel::gui::testing {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Reply;
using Clock = ChatBubbles::Clock;
using Lines = std::vector<std::string>;

class TurnTest : public GuiTest {
 protected:
  // A window that keeps its conversations in the test's store, with one tool, "read_slowly", that
  // returns "内容" once `hold` opens.
  AgentGUI& make_turn_window(Hold& hold, const std::function<void(AgentGuiOptions&)>& adjust = {}) {
    dir_.write("plugins/slow_plugin.py", "");
    tools_.plugins_dir = dir_.path() / "plugins";
    tools_.modules["plugins.slow_plugin"] = {{quorvel::testing::plugin_member("SlowPlugin", [&hold] {
      ToolSet set;
      set.add({"read_slowly",
               "慢慢读",
               {Param::string("path")},
               [&hold](const ToolArgs&) {
                 hold.wait();
                 return Json("内容");
               }},
              ToolEffect::reads());
      return std::make_shared<quorvel::testing::ToolsPlugin>("Slow Plugin", set);
    })}};
    return make_window("deepseek-chat", [this, adjust](AgentGuiOptions& options) {
      if (adjust) adjust(options);
      options.engine.plugin_environment = tools_.environment();
      options.history = store_;
      options.engine.make_history_recorder = [store = store_](const std::string& model) {
        return std::make_shared<history::ConversationRecorder>(store, model);
      };
    });
  }

  // The model reads one file, then answers "完成" (asked for again as a stream).
  void script_one_step() {
    server_.enqueue(Reply::tool_calls(
        Json::array({quorvel::testing::tool_call("c1", "read_slowly", Json{{"path", "/tmp/笔记.txt"}})})));
    server_.enqueue(Reply::text("完成"));
    server_.enqueue(Reply::sse_pieces({"完", "成"}));
  }

  static void send(AgentGUI& window, const QString& text) {
    window.user_input()->setPlainText(text);
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    process_pending();
  }

  // Reasoning as the flow hands it on, for a turn that runs.
  static void think(AgentGUI& window, const std::string& pieces, Clock::time_point first,
                    Clock::time_point last) {
    window.bubbles().stream_reasoning(pieces, first, last);
    process_pending();
  }

  static void save_screenshot(QWidget& widget, const std::string& name) {
    // Kept where a reviewer finds them when asked for; otherwise only checked for being drawn.
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull());
    if (const char* directory = std::getenv("QUORVEL_TEST_SCREENSHOTS"))
      image.save(QString::fromStdString(std::string(directory) + "/" + name), "PNG");
  }

  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
  quorvel::testing::PluginFixture tools_;
};

TEST_F(TurnTest, ToolStepsShowWhileTheyRunAndLookTheSameReopened) {
  Hold hold;
  script_one_step();
  AgentGUI& window = make_turn_window(hold);
  send(window, QStringLiteral("读一下笔记"));
  ASSERT_TRUE(process_until([&] { return hold.reached(); }));
  process_pending();

  // The step stands in the agent's row while the tool runs, in sight, in place of "思考中...".
  ASSERT_EQ(rows(window).size(), 3u);
  TurnColumn* column = column_in(rows(window)[2]);
  ASSERT_NE(column, nullptr);
  std::vector<ToolStepView*> steps = parts_of<ToolStepView>(*column);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(column->parts().size(), 1u);
  EXPECT_EQ(steps[0]->head_label()->text(), "🔧 read_slowly · Slow Plugin");
  EXPECT_EQ(steps[0]->arguments_label()->text(), "{\"path\":\"/tmp/笔记.txt\"}");
  // It says for how long once a second has passed.
  EXPECT_TRUE(steps[0]->status_label()->text().startsWith("⏳ 运行中…"));
  EXPECT_EQ(steps[0]->state(), ToolStepView::State::running);
  EXPECT_TRUE(shown_whole(*window.chat_area(), *steps[0]));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("thinkingLabel")), nullptr);
  save_screenshot(window, "step_running.png");

  hold.open();
  // Back from the tool, the model is asked again: the step says how it went, "思考中..." waits below.
  ASSERT_TRUE(process_until([&] { return steps[0]->state() != ToolStepView::State::running; }));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^✅ \\d+\\.\\d 秒$"))
                  .match(steps[0]->status_label()->text())
                  .hasMatch())
      << steps[0]->status_label()->text().toStdString();
  finish_turns(window);

  const Lines live = described(*column);
  EXPECT_EQ(live, (Lines{"step: 🔧 read_slowly · Slow Plugin | ✅ | 内容", "text: 完成"}));
  EXPECT_EQ(rows(window).size(), 3u);
  EXPECT_TRUE(shown_whole(*window.chat_area(), *column->last_part()));
  // Unfolded: the arguments in full and what came back.
  EXPECT_EQ(steps[0]->details(), nullptr);
  QTest::mouseClick(steps[0]->unfold_button(), Qt::LeftButton);
  ASSERT_TRUE(steps[0]->unfolded());
  EXPECT_EQ(steps[0]->unfold_button()->text(), "收起");
  auto* whole = steps[0]->details()->findChild<QLabel*>(QStringLiteral("stepArgumentsWhole"));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->text(), "{\n  \"path\": \"/tmp/笔记.txt\"\n}");
  auto* result = steps[0]->details()->findChild<TextBubble*>(QStringLiteral("stepResult"));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->text(), "内容");
  process_pending();
  save_screenshot(*rows(window)[2], "turn_with_step.png");

  // Reopened, the conversation shows the same row.
  const std::optional<history::ConversationId> stored = store_->latest_conversation();
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(window.open_conversation(*stored));
  process_pending();
  ASSERT_EQ(rows(window).size(), 2u);
  EXPECT_EQ(text_of(rows(window)[0]->content()), "读一下笔记");
  ASSERT_NE(column_in(rows(window)[1]), nullptr);
  EXPECT_EQ(described(*column_in(rows(window)[1])), live);
  // A stored step has no measured duration.
  EXPECT_EQ(parts_of<ToolStepView>(*column_in(rows(window)[1]))[0]->status_label()->text(), "✅");
}

// With thinking on, every round streams: its thinking, its text, its calls; the window shows them in
// the order they came, and the reopened conversation the same.
TEST_F(TurnTest, AThinkingToolTurnShowsItsRoundsInOrderLiveAndReopened) {
  Hold open;
  open.open();
  server_.enqueue(
      Reply::sse_deltas({{{"reasoning_content", "要先"}},
                         {{"reasoning_content", "读笔记"}},
                         {{"tool_calls",
                           {{{"index", 0},
                             {"id", "call_1"},
                             {"type", "function"},
                             {"function", {{"name", "read_slowly"}, {"arguments", "{\"path\": \"a\"}"}}}}}}}},
                        "tool_calls"));
  server_.enqueue(
      Reply::sse_deltas({{{"reasoning_content", "读到了"}}, {{"content", "笔记"}}, {{"content", "是空的"}}}));
  // The window takes the switch from model_options.json, as the 深度思考 toggle left it.
  dir_.write("model_options.json", R"({"thinking": "on"})");
  AgentGUI& window = make_turn_window(open);
  send(window, QStringLiteral("读一下笔记"));
  finish_turns(window);

  ASSERT_EQ(server_.requests().size(), 2u);
  TurnColumn* column = column_in(last_row(window));
  ASSERT_NE(column, nullptr);
  const Lines live = described(*column);
  EXPECT_EQ(live, (Lines{"thinking: 要先读笔记\n\n读到了", "step: 🔧 read_slowly · Slow Plugin | ✅ | 内容",
                         "text: 笔记是空的"}));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^💭 已深度思考（用时 \\d+ 秒）$"))
                  .match(column->thinking_block()->header()->text())
                  .hasMatch())
      << column->thinking_block()->header()->text().toStdString();
  EXPECT_TRUE(column->thinking_block()->folded());

  ASSERT_TRUE(window.open_conversation(*store_->latest_conversation()));
  process_pending();
  ASSERT_NE(column_in(last_row(window)), nullptr);
  EXPECT_EQ(described(*column_in(last_row(window))), live);
  EXPECT_TRUE(column_in(last_row(window))->thinking_block()->folded());
}

TEST_F(TurnTest, ACutAnswerSaysSoUnderItsBubbleLiveAndReopened) {
  Hold unused;
  server_.enqueue(Reply::text("半截"));
  server_.enqueue(Reply::sse_deltas({{{"content", "半截"}}}, "length"));
  AgentGUI& window = make_turn_window(unused);
  send(window, QStringLiteral("写长一点"));
  finish_turns(window);
  TurnColumn* column = column_in(last_row(window));
  ASSERT_NE(column, nullptr);
  const Lines live = described(*column);
  EXPECT_EQ(live, (Lines{"text: 半截", "below: ⚠️ 回答已达到长度上限，被截断"}));

  ASSERT_TRUE(window.open_conversation(*store_->latest_conversation()));
  process_pending();
  ASSERT_NE(column_in(last_row(window)), nullptr);
  EXPECT_EQ(described(*column_in(last_row(window))), live);
}

TEST_F(TurnTest, AFailureAfterAStepIsSaidBelowTheStep) {
  Hold open;
  open.open();
  server_.enqueue(Reply::tool_calls(
      Json::array({quorvel::testing::tool_call("c1", "read_slowly", Json{{"path", "a"}})})));
  server_.enqueue(Reply::status(503));
  AgentGUI& window = make_turn_window(open);
  send(window, QStringLiteral("读一下"));
  finish_turns(window);
  TurnColumn* column = column_in(last_row(window));
  ASSERT_NE(column, nullptr);
  const Lines shown = described(*column);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "step: 🔧 read_slowly · Slow Plugin | ✅ | 内容");
  EXPECT_TRUE(shown[1].starts_with("text: 抱歉，处理您的请求时出现了错误：503 Server Error")) << shown[1];
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("waitingLabel")), nullptr);
}

TEST_F(TurnTest, TheOpenHistoryWindowCountsMessagesAsTheTurnStoresThem) {
  Hold hold;
  script_one_step();
  AgentGUI& window = make_turn_window(hold);
  window._show_history();
  process_pending();
  HistoryWindow* history = window.menu_windows().history_window();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->list()->topLevelItemCount(), 0);

  send(window, QStringLiteral("读一下笔记"));
  ASSERT_TRUE(process_until([&] { return hold.reached(); }));
  process_pending();
  // The question and the call are stored by now; the result is not.
  ASSERT_EQ(history->list()->topLevelItemCount(), 1);
  EXPECT_EQ(history->list()->topLevelItem(0)->text(0), "读一下笔记");
  EXPECT_EQ(history->list()->topLevelItem(0)->text(2), "2");
  history->list()->setCurrentItem(history->list()->topLevelItem(0));

  hold.open();
  finish_turns(window);
  EXPECT_EQ(history->list()->topLevelItem(0)->text(2), "4");
  // Counting kept the user's place in the list.
  EXPECT_EQ(history->list()->currentItem(), history->list()->topLevelItem(0));
}

TEST_F(TurnTest, TheThinkingBlockStreamsThenFoldsToOneLineThatUnfoldsOnAClick) {
  Hold hold;
  server_.enqueue(Reply::text("答案"));
  server_.enqueue(std::move(Reply::sse_pieces({"答", "案"}).on_write(hold.at(1))));
  AgentGUI& window = make_window();
  send(window, QStringLiteral("想一想"));
  ASSERT_TRUE(process_until([&] { return hold.reached(); }));
  process_pending();
  const QPointer<QLabel> waiting = window.findChild<QLabel*>(QStringLiteral("thinkingLabel"));
  ASSERT_FALSE(waiting.isNull());

  // The first piece turns "思考中..." into the block, streaming.
  const Clock::time_point start = Clock::now();
  think(window, "先想", start, start);
  TurnColumn* column = column_in(last_row(window));
  ASSERT_NE(column, nullptr);
  ThinkingBlock* block = column->thinking_block();
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(waiting.isNull() || waiting->isHidden());
  EXPECT_TRUE(block->live());
  // Once a second has passed it says how many.
  EXPECT_TRUE(block->header()->text().startsWith("💭 深度思考中…")) << block->header()->text().toStdString();
  think(window, "一想。\n第二段", start + 3s, start + 12s);
  EXPECT_EQ(block->text(), "先想一想。\n第二段");
  EXPECT_TRUE(block->body()->isVisible());
  EXPECT_TRUE(shown_whole(*window.chat_area(), *block));
  // The whole thought shows, nothing of it scrolls.
  const int text_height = static_cast<int>(block->body()->document()->size().height());
  EXPECT_GE(block->body()->height(), text_height);
  EXPECT_LT(block->body()->height(), text_height + block->body()->fontMetrics().lineSpacing());
  save_screenshot(*last_row(window), "thinking_live.png");

  hold.open();
  finish_turns(window);
  // The answer began: folded to one line above it.
  EXPECT_FALSE(block->live());
  EXPECT_EQ(block->header()->text(), "💭 已深度思考（用时 12 秒）");
  EXPECT_TRUE(block->body()->isHidden());
  EXPECT_EQ(described(*column), (Lines{"thinking: 先想一想。\n第二段", "text: 答案"}));
  EXPECT_LT(block->geometry().bottom(), column->last_part()->geometry().top());

  QTest::mouseClick(block->header(), Qt::LeftButton);
  process_pending();
  EXPECT_TRUE(block->body()->isVisible());
  EXPECT_GT(block->body()->height(), 0);
  save_screenshot(*last_row(window), "thinking_unfolded.png");
  QTest::mouseClick(block->header(), Qt::LeftButton);
  EXPECT_TRUE(block->body()->isHidden());
}

TEST_F(TurnTest, AnAbortStopsTheThinkingClock) {
  Hold hold;
  server_.enqueue(Reply::text("答案"));
  server_.enqueue(std::move(Reply::sse_pieces({"答", "案"}).on_write(hold.at(1))));
  AgentGUI& window = make_window();
  send(window, QStringLiteral("想很久"));
  ASSERT_TRUE(process_until([&] { return hold.reached(); }));
  const Clock::time_point start = Clock::now();
  think(window, "想", start, start);
  think(window, "啊想", start + 1s, start + 5s);
  ThinkingBlock* block = column_in(last_row(window))->thinking_block();
  ASSERT_NE(block, nullptr);

  dialogs_->answer = [] { return true; };
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  EXPECT_FALSE(block->live());
  EXPECT_EQ(block->header()->text(), "💭 已深度思考（用时 5 秒）");
  // What would arrive later belongs to no turn the chat shows.
  think(window, "还在想", start + 30s, start + 40s);
  hold.open();
  finish_turns(window);
  EXPECT_EQ(block->header()->text(), "💭 已深度思考（用时 5 秒）");
  EXPECT_EQ(described(*column_in(last_row(window))), (Lines{"thinking: 想啊想", "text: [已中断]"}));
}

TEST_F(TurnTest, ANoticeIsAQuietLineUnderTheAnswer) {
  Hold hold;
  server_.enqueue(Reply::text("答案"));
  server_.enqueue(std::move(Reply::sse_pieces({"半截", "答案"}).on_write(hold.at(2))));
  AgentGUI& window = make_window();
  send(window, QStringLiteral("写长一点"));
  ASSERT_TRUE(process_until([&] { return hold.reached(); }));
  process_pending();
  // One notice before the answer's first piece, one while it streams: the text goes on above both.
  window.bubbles().add_notice("ℹ️ 模型 deepseek-chat 已停用，本次改用 deepseek-v4-flash");
  ASSERT_TRUE(process_until([&] {
    TurnColumn* streaming = column_in(last_row(window));
    return streaming != nullptr && !parts_of<TextBubble>(*streaming).empty() &&
           parts_of<TextBubble>(*streaming)[0]->text() == "半截";
  }));
  window.bubbles().add_notice(kCutByLengthText);
  hold.open();
  finish_turns(window);

  TurnColumn* column = column_in(last_row(window));
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(described(*column),
            (Lines{"text: 半截答案",
                   "below: ℹ️ 模型 deepseek-chat 已停用，本次改用 deepseek-v4-flash",
                   "below: ⚠️ 回答已达到长度上限，被截断"}));
  const QLabel* cut = column->lines_below().back();
  EXPECT_LT(column->last_part()->geometry().bottom(), cut->geometry().top());
  EXPECT_TRUE(shown_whole(*window.chat_area(), *cut));
}

history::StoredMessage stored_message(std::int64_t position, Json message, Json details = Json::object()) {
  return {position, std::move(message), std::move(details), 0};
}

struct PastCase {
  const char* name;
  std::vector<history::StoredMessage> messages;
  Lines shown;
  const char* thought_line;  // nullptr: no thinking block
};

TEST_F(TurnTest, AReopenedTurnShowsItsThinkingAndLinesAsItDidLive) {
  const Json call = Json::array({quorvel::testing::tool_call("c1", "read_slowly", Json{{"path", "a"}})});
  const PastCase cases[] = {
      {"thinking and its time",
       {stored_message(0, {{"role", "user"}, {"content", "问"}}),
        stored_message(1, {{"role", "assistant"}, {"content", "答"}, {"reasoning_content", "想了想"}},
                       {{"reasoning_ms", 12'400}})},
       {"thinking: 想了想", "text: 答"},
       "💭 已深度思考（用时 12 秒）"},
      {"the other member name, no time kept",
       {stored_message(0, {{"role", "assistant"}, {"content", "答"}, {"reasoning", "另一种"}})},
       {"thinking: 另一种", "text: 答"},
       "💭 已深度思考"},
      {"every round's thinking in one block, steps in order",
       {stored_message(0,
                       {{"role", "assistant"},
                        {"content", nullptr},
                        {"reasoning_content", "先查"},
                        {"tool_calls", call}},
                       {{"reasoning_ms", 2'000}}),
        stored_message(1, {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "❌ 找不到文件"}}),
        stored_message(2, {{"role", "assistant"}, {"content", "没找到"}, {"reasoning_content", "再答"}},
                       {{"reasoning_ms", 1'000}})},
       {"thinking: 先查\n\n再答", "step: 🔧 read_slowly | ❌ | ❌ 找不到文件", "text: 没找到"},
       "💭 已深度思考（用时 3 秒）"},
      {"cut at the length limit",
       {stored_message(0, {{"role", "assistant"}, {"content", "半截"}}, {{"finish_reason", "length"}})},
       {"text: 半截", "below: ⚠️ 回答已达到长度上限，被截断"},
       nullptr},
      {"filtered",
       {stored_message(0, {{"role", "assistant"}, {"content", "半截"}},
                       {{"finish_reason", "content_filter"}})},
       {"text: 半截", "below: ⚠️ 回答被服务的内容审核拦截，未能完整生成"},
       nullptr},
  };
  AgentGUI& window = make_window();
  for (const PastCase& c : cases) {
    SCOPED_TRACE(c.name);
    window.bubbles().clear();
    window.bubbles().insert_past(0, past_bubbles(c.messages));
    process_pending();
    TurnColumn* column = column_in(last_row(window));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(described(*column), c.shown);
    ThinkingBlock* block = column->thinking_block();
    ASSERT_EQ(block != nullptr, c.thought_line != nullptr);
    if (block == nullptr) continue;
    EXPECT_EQ(block->header()->text(), QString::fromUtf8(c.thought_line));
    EXPECT_TRUE(block->body()->isHidden());
    QTest::mouseClick(block->header(), Qt::LeftButton);
    EXPECT_TRUE(block->body()->isVisible());
  }
  // A plain answer stays one bubble.
  window.bubbles().clear();
  window.bubbles().insert_past(0,
                               past_bubbles({stored_message(0, {{"role", "assistant"}, {"content", "好"}})}));
  EXPECT_EQ(text_of(last_row(window)->content()), "好");
}

TEST_F(TurnTest, ThinkingStoredWithTheConversationComesBackWhenItIsOpened) {
  const history::ConversationId id = store_->create_conversation("deepseek-v4-flash");
  store_->put_message(id, 0, {{"role", "user"}, {"content", "为什么天是蓝的"}});
  store_->put_message(id, 1,
                      {{"role", "assistant"}, {"content", "因为散射。"}, {"reasoning_content", "瑞利散射"}});
  Hold unused;
  AgentGUI& window = make_turn_window(unused);
  ASSERT_TRUE(window.open_conversation(id));
  process_pending();
  ASSERT_EQ(rows(window).size(), 2u);
  TurnColumn* column = column_in(rows(window)[1]);
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(described(*column), (Lines{"thinking: 瑞利散射", "text: 因为散射。"}));
  QTest::mouseClick(column->thinking_block()->header(), Qt::LeftButton);
  EXPECT_TRUE(column->thinking_block()->body()->isVisible());
}

enum class Before { nothing, a_turn, a_reopened_conversation };

struct DividerCase {
  const char* name;
  Before before;
  bool divider;
};

TEST_F(TurnTest, ANewEngineSaysInTheChatThatANewConversationBegins) {
  const DividerCase cases[] = {
      {"nothing said yet", Before::nothing, false},
      {"after a turn", Before::a_turn, true},
      {"after opening a stored conversation", Before::a_reopened_conversation, true},
  };
  for (const DividerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hold unused;
    AgentGUI& window = make_turn_window(unused);
    if (c.before == Before::a_turn) {
      server_.enqueue(Reply::text("好"));
      server_.enqueue(Reply::sse_pieces({"好"}));
      send(window, QStringLiteral("你好"));
      finish_turns(window);
    } else if (c.before == Before::a_reopened_conversation) {
      const history::ConversationId id = store_->create_conversation("deepseek-chat");
      store_->put_message(id, 0, {{"role", "user"}, {"content", "旧"}});
      ASSERT_TRUE(window.open_conversation(id));
    }
    const std::size_t before = rows(window).size();
    // What a settings save and a plugin reload both do.
    window._rebuild_engine();
    process_pending();
    ASSERT_EQ(rows(window).size(), before + (c.divider ? 1 : 0));
    if (c.divider) {
      EXPECT_EQ(last_row(window)->time_label()->text(), "— 新对话 —");
      EXPECT_TRUE(last_row(window)->avatar()->isHidden());
      EXPECT_TRUE(shown_whole(*window.chat_area(), *last_row(window)->time_label()));
    }
    // A second new engine right after adds no second line.
    window._rebuild_engine();
    EXPECT_EQ(rows(window).size(), before + (c.divider ? 1 : 0));
    windows_.clear();
  }
}

TEST_F(TurnTest, AReopenedLongConversationLandsAtItsNewestMessage) {
  const history::ConversationId id = store_->create_conversation("deepseek-chat");
  std::string long_answer = "## 第一部分\n";
  for (int line = 1; line <= 12; ++line)
    long_answer += "- 第 " + std::to_string(line) + " 点，说得很长很长很长\n";
  for (int i = 0; i < 60; ++i) {
    store_->put_message(
        id, i,
        i % 2 == 0 ? Json{{"role", "user"}, {"content", "问题 " + std::to_string(i)}}
                   : Json{{"role", "assistant"}, {"content", long_answer + "结尾 " + std::to_string(i)}});
  }
  Hold unused;
  AgentGUI& window = make_turn_window(unused);
  ASSERT_TRUE(window.open_conversation(id));
  process_pending();
  QScrollBar* bar = window.chat_area()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(shown_whole(*window.chat_area(), *last_row(window)->content()));
  // Laid out again in a smaller window, it still shows its newest message.
  window.resize(700, 480);
  process_pending();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(shown_whole(*window.chat_area(), *last_row(window)->content()));
  // Once the user reads further up, the view stays where they put it.
  bar->setValue(bar->maximum() / 2);
  const int reading = bar->value();
  window.resize(800, 560);
  process_pending();
  EXPECT_EQ(bar->value(), reading);
}

}  // namespace
}  // namespace quorvel::gui::testing

namespace quorvel::gui::testing {
namespace {

TEST(StepTexts, DurationsAndArgumentLinesReadAsTheUserExpects) {
  const std::pair<std::chrono::milliseconds, const char*> durations[] = {
      {std::chrono::milliseconds(0), "0.1 秒"},          {std::chrono::milliseconds(42), "0.1 秒"},
      {std::chrono::milliseconds(1'240), "1.2 秒"},      {std::chrono::milliseconds(12'400), "12 秒"},
      {std::chrono::milliseconds(125'000), "2 分 5 秒"},
  };
  for (const auto& [duration, text] : durations)
    EXPECT_EQ(step_duration_text(duration), QString::fromUtf8(text));

  const std::pair<Json, const char*> arguments[] = {
      // In the order the model wrote them.
      {Json{{"path", "a.txt"}, {"lines", 3}}, "{\"path\":\"a.txt\",\"lines\":3}"},
      // What did not parse is shown as the model sent it, on one line.
      {Json("{\"path\": \"a\n"), "{\"path\": \"a "},
      {Json::object(), "{}"},
  };
  for (const auto& [value, line] : arguments) EXPECT_EQ(step_arguments_line(value), QString::fromUtf8(line));
}

TEST(ThinkingTexts, TheHeaderLiveAndFolded) {
  EXPECT_EQ(thinking_line(std::chrono::milliseconds(300)), "💭 深度思考中…");
  EXPECT_EQ(thinking_line(std::chrono::milliseconds(5'300)), "💭 深度思考中…（5 秒）");
  const std::pair<std::optional<std::chrono::milliseconds>, const char*> folded[] = {
      {std::nullopt, "💭 已深度思考"},
      // A thought of a moment still took a second.
      {std::chrono::milliseconds(400), "💭 已深度思考（用时 1 秒）"},
      {std::chrono::milliseconds(12'400), "💭 已深度思考（用时 12 秒）"},
      {std::chrono::milliseconds(12'600), "💭 已深度思考（用时 13 秒）"},
  };
  for (const auto& [time, text] : folded) EXPECT_EQ(thought_line(time), QString::fromUtf8(text));
}

}  // namespace
}  // namespace quorvel::gui::testing
