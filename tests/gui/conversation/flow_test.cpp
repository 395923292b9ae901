#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/hold.h"
#include "gui/turn_view.h"
#include "support/test_plugins.h"

namespace quorvel::gui::testing {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Reply;
using Runs = std::vector<MarkdownRun>;

// The apology as its bubble shows it: its two paragraphs, from
// "抱歉，处理您的请求时出现了错误：{error}\n\n如果您需要帮助，请查看运行日志获取详细信息。".
std::string shown_apology(const std::string& error) {
  return "抱歉，处理您的请求时出现了错误：" + error + "\n如果您需要帮助，请查看运行日志获取详细信息。";
}

std::optional<std::string> logged_error(const AgentGUI& window) {
  const std::string marker = "ERROR: 处理消息时出错: ";
  for (const LogLine& line : window.run_log().history().lines()) {
    const std::size_t at = line.entry.find(marker);
    if (at != std::string::npos) return line.entry.substr(at + marker.size());
  }
  return std::nullopt;
}

std::string lines_text(int count, bool final_break) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "l" + std::to_string(i) + (i < count || final_break ? "\n" : "");
  return text;
}

std::vector<std::string> line_pieces(int count) {
  std::vector<std::string> pieces;
  for (int i = 1; i <= count; ++i) pieces.push_back("l" + std::to_string(i) + (i < count ? "\n" : ""));
  return pieces;
}

enum class Flow { finish, fail_first_request, fail_during_stream, abort, answer_no, reset_then_yes };

struct FlowCase {
  const char* name;
  Flow flow;
  std::vector<std::string> pieces;
  std::size_t hold_after_writes;         // body writes of the stream (role chunk first) before the hold
  std::vector<std::string> agent_texts;  // the agent bubbles after the user's, "{apology}" for the apology
  std::vector<int> heights;              // lines as laid out; 0: not checked (a text that may wrap)
  std::optional<Runs> runs;
  bool error_logged;
};

class FlowTest : public GuiTest {
 protected:
  // Types the text ("\n" as Shift+Enter) and presses Enter.
  void send(AgentGUI& window, const std::string& text) {
    const QStringList lines = QString::fromStdString(text).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(window.user_input(), Qt::Key_Return, Qt::ShiftModifier);
      QTest::keyClicks(window.user_input(), lines[i]);
    }
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    process_pending();
  }

  // A window whose one tool, "hold", runs until `hold` opens: the abort ends every wait of a turn for
  // the model, but a running tool finishes, so this is how a turn outlives its abort.
  AgentGUI& make_window_with_hold_tool(Hold& hold) {
    dir_.write("plugins/hold_plugin.py", "");
    tools_.plugins_dir = dir_.path() / "plugins";
    tools_.modules["plugins.hold_plugin"] = {{quorvel::testing::plugin_member("HoldPlugin", [&hold] {
      return std::make_shared<quorvel::testing::ToolsPlugin>("Hold Plugin", hold.tools());
    })}};
    return make_window("deepseek-chat", [this](AgentGuiOptions& options) {
      options.engine.plugin_environment = tools_.environment();
    });
  }

  static Reply hold_tool_call() {
    return Reply::tool_calls(Json::array({quorvel::testing::tool_call("c1", "hold", Json::object())}));
  }

  quorvel::testing::PluginFixture tools_;
};

TEST_F(FlowTest, TurnsEndAsTheyShould) {
  const FlowCase cases[] = {
      {"answer without pieces", Flow::finish, {}, 0, {""}, {1}, Runs{}, false},
      {"streamed answer rendered at the end",
       Flow::finish,
       {"## 标题\n", "- 项\n", "**粗**", "体"},
       0,
       {"标题\n• 项\n粗体"},
       {3},
       // The line right under the item continues it, as CommonMark reads a paragraph's lazy line.
       Runs{{"标题\n", "h2"}, {"• 项\n", "list"}, {"粗", "bold"}, {"体", "list"}},
       false},
      {"blank lines around the answer",
       Flow::finish,
       {"\n\n", "Hello", "\n\n"},
       0,
       {"Hello"},
       {1},
       Runs{{"Hello", ""}},
       false},
      {"reply of a heading", Flow::finish, {"## Done"}, 0, {"Done"}, {1}, Runs{{"Done", "h2"}}, false},
      {"failure before streaming", Flow::fail_first_request, {}, 0, {"{apology}"}, {0}, std::nullopt, true},
      {"failure after streaming",
       Flow::fail_during_stream,
       {"partial **raw**\n", "more"},
       0,
       {"partial **raw**\nmore", "{apology}"},
       {2, 0},
       Runs{{"partial **raw**\nmore", ""}},
       true},
      {"abort before any piece", Flow::abort, {"late"}, 1, {"[已中断]"}, {1}, Runs{{"[已中断]", ""}}, false},
      // An empty piece is a stream update too: the label is already a bubble, so the marker is appended.
      {"abort after an empty first piece",
       Flow::abort,
       {"", "late"},
       2,
       {"\n\n[已中断]"},
       {3},
       std::nullopt,
       false},
      {"abort after three lines",
       Flow::abort,
       line_pieces(3),
       4,
       {lines_text(3, false) + "\n\n[已中断]"},
       {5},
       std::nullopt,
       false},
      {"abort after 19 lines",
       Flow::abort,
       line_pieces(19),
       20,
       {lines_text(19, false) + "\n\n[已中断]"},
       {21},
       std::nullopt,
       false},
      {"no lets the turn finish",
       Flow::answer_no,
       {"a ", "**b**"},
       2,
       {"a b"},
       {1},
       Runs{{"a ", ""}, {"b", "bold"}},
       false},
      {"reset while the question is open, then yes",
       Flow::reset_then_yes,
       {"x ", "`y`"},
       2,
       {"x y"},
       {1},
       Runs{{"x ", ""}, {"y", "code"}},
       false},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hold hold;
    if (c.flow == Flow::fail_first_request) {
      server_.enqueue(Reply::drop());
    } else {
      server_.enqueue(Reply::text("first answer, replaced by the stream"));
      Reply stream = Reply::sse_pieces(c.pieces);
      if (c.flow == Flow::fail_during_stream) {
        // The service reports an error inside the stream after the pieces.
        std::vector<std::string> writes;
        for (const std::string& piece : c.pieces) {
          writes.push_back(quorvel::testing::sse_event(quorvel::testing::stream_chunk({{"content", piece}})));
        }
        writes.push_back(quorvel::testing::sse_event({{"error", {{"message", "服务器过载"}}}}));
        stream = Reply::sse_raw(writes);
      }
      if (c.hold_after_writes > 0) stream.on_write(hold.at(c.hold_after_writes));
      server_.enqueue(std::move(stream));
    }
    AgentGUI& window = make_window();
    send(window, "  hi \n");
    ASSERT_GE(rows(window).size(), 3u);
    EXPECT_EQ(text_of(rows(window)[1]->content()), "hi");

    if (c.flow == Flow::abort) {
      dialogs_->answer = [] { return true; };
      ASSERT_TRUE(process_until([&] { return hold.reached(); }));
      const int streamed_lines = static_cast<int>(c.hold_after_writes) - 1;
      ASSERT_TRUE(process_until([&] {
        return streamed_lines == 0 ||
               (bubble_in(rows(window)[2]) && bubble_in(rows(window)[2])->text_lines() == streamed_lines);
      }));
      QTest::keyClick(window.user_input(), Qt::Key_Return);
      // Idle at once, without waiting for the worker (which the abort ends soon after).
      EXPECT_FALSE(window.conversation().is_thinking());
      EXPECT_FALSE(window.user_input()->isReadOnly());
      EXPECT_EQ(window.send_btn()->text(), "发送 (S)");
      EXPECT_TRUE(window.engine()->aborted());
      hold.open();
    } else if (c.flow == Flow::answer_no || c.flow == Flow::reset_then_yes) {
      dialogs_->answer = [&] {
        hold.open();
        process_until([&] {
          return window.conversation().running_workers() == 0 && !window.conversation().is_thinking();
        });
        return c.flow == Flow::reset_then_yes;
      };
      ASSERT_TRUE(process_until([&] { return hold.reached(); }));
      QTest::keyClick(window.user_input(), Qt::Key_Return);
      EXPECT_EQ(window.engine()->aborted(), c.flow == Flow::reset_then_yes);
    }
    finish_turns(window);

    ASSERT_EQ(rows(window).size(), 2 + c.agent_texts.size());
    const std::optional<std::string> error = logged_error(window);
    EXPECT_EQ(error.has_value(), c.error_logged);
    for (std::size_t i = 0; i < c.agent_texts.size(); ++i) {
      SCOPED_TRACE(i);
      TextBubble* bubble = bubble_in(rows(window)[2 + i]);
      ASSERT_NE(bubble, nullptr);
      EXPECT_EQ(bubble->role(), BubbleRole::agent);
      if (c.agent_texts[i] == "{apology}") {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(bubble->text(), shown_apology(*error));
      } else {
        EXPECT_EQ(bubble->text(), c.agent_texts[i]);
      }
      if (c.heights[i] > 0) {
        EXPECT_EQ(bubble->height_lines(), c.heights[i]);
      }
      EXPECT_EQ(bubble->height(), bubble->content_height());
    }
    if (c.runs) {
      EXPECT_EQ(bubble_in(rows(window)[2])->runs(), *c.runs);
    }
    EXPECT_FALSE(window.conversation().is_thinking());
    // The apology row of a failed stream is made by a post that runs after the reset.
    if (c.flow != Flow::fail_during_stream) {
      EXPECT_EQ(window.bubbles().current_message_widget(), nullptr);
    }
    EXPECT_FALSE(window.user_input()->isReadOnly());
    EXPECT_TRUE(window.user_input()->hasFocus());
    EXPECT_EQ(window.send_btn()->text(), "发送 (S)");
  }
}

TEST_F(FlowTest, FailureBeforeStreamingNamesTheConnectionError) {
  server_.enqueue(Reply::drop());
  AgentGUI& window = make_window();
  send(window, "hi");
  finish_turns(window);
  const std::optional<std::string> error = logged_error(window);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("❌ API 连接错误: ")) << *error;
  EXPECT_EQ(bubble_in(rows(window)[2])->text(), shown_apology(*error));
}

TEST_F(FlowTest, BlankInputSendsNothing) {
  AgentGUI& window = make_window();
  QTest::keyClicks(window.user_input(), "   ");
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  window._send();
  process_pending();
  EXPECT_EQ(rows(window).size(), 1u);
  EXPECT_EQ(window.user_input()->toPlainText(), "   ");
  EXPECT_FALSE(window.conversation().is_thinking());
  EXPECT_TRUE(server_.requests().empty());
}

// An aborted worker that returns while the next turn runs neither enters the engine before it has
// returned nor touches the new turn's bubbles, flags, input box or button.
TEST_F(FlowTest, LateWorkerCannotTouchTheNextTurn) {
  Hold late;
  server_.enqueue(hold_tool_call());
  server_.enqueue(Reply::text("second"));
  server_.enqueue(Reply::sse_pieces({"第二轮", "回答"}));
  AgentGUI& window = make_window_with_hold_tool(late);
  dialogs_->answer = [] { return true; };

  send(window, "one");
  // The step is shown before the abort: its post may still be queued when the tool starts to wait.
  ASSERT_TRUE(process_until(
      [&] { return late.reached() && rows(window).size() > 2 && column_in(rows(window)[2]) != nullptr; }));
  QTest::keyClick(window.user_input(), Qt::Key_Return);  // abort, yes
  ASSERT_FALSE(window.conversation().is_thinking());

  send(window, "two");
  ASSERT_TRUE(window.conversation().is_thinking());
  ASSERT_EQ(rows(window).size(), 5u);
  EXPECT_EQ(window.conversation().running_workers(), 2);
  process_for(300ms);
  // The new turn waits on its own thread for the late one; the window stays busy and responsive.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(text_of(rows(window)[4]->content()), "思考中...");

  late.open();
  ASSERT_TRUE(process_until(
      [&] { return window.conversation().running_workers() == 0 && !window.conversation().is_thinking(); }));
  process_pending();

  // The late turn ran its tool to the end and asked nothing more.
  ASSERT_EQ(server_.requests().size(), 3u);
  const Json sent = server_.requests()[1].json()["messages"];
  EXPECT_EQ(sent[sent.size() - 2]["content"], "released");
  EXPECT_EQ(sent.back()["content"], "two");
  // The late turn's step stays as the abort left it.
  ASSERT_NE(column_in(rows(window)[2]), nullptr);
  EXPECT_EQ(described(*column_in(rows(window)[2])),
            (std::vector<std::string>{"step: 🔧 hold · Hold Plugin | ⏹ | ", "text: [已中断]"}));
  EXPECT_EQ(bubble_in(rows(window)[4])->text(), "第二轮回答");
  EXPECT_EQ(rows(window).size(), 5u);
  EXPECT_FALSE(window.user_input()->isReadOnly());
  EXPECT_EQ(window.send_btn()->text(), "发送 (S)");
}

// A turn aborted while a late one still holds the engine never reaches the service.
TEST_F(FlowTest, TurnAbortedWhileWaitingNeverStarts) {
  Hold late;
  server_.enqueue(hold_tool_call());
  server_.enqueue(Reply::text("third"));
  server_.enqueue(Reply::sse_pieces({"第三轮"}));
  AgentGUI& window = make_window_with_hold_tool(late);
  dialogs_->answer = [] { return true; };

  send(window, "one");
  ASSERT_TRUE(process_until([&] { return late.reached(); }));
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  send(window, "two");
  ASSERT_TRUE(window.conversation().is_thinking());
  ASSERT_EQ(window.conversation().running_workers(), 2);
  ASSERT_EQ(server_.requests().size(), 1u);
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  EXPECT_EQ(text_of(rows(window)[4]->content()), "[已中断]");
  send(window, "three");
  late.open();
  ASSERT_TRUE(process_until(
      [&] { return window.conversation().running_workers() == 0 && !window.conversation().is_thinking(); }));
  process_pending();

  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(server_.requests()[1].json()["messages"].back()["content"], "three");
  EXPECT_EQ(text_of(rows(window)[6]->content()), "第三轮");
}

}  // namespace
}  // namespace quorvel::gui::testing
