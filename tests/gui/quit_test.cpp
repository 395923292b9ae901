#include <QElapsedTimer>
#include <QTest>

#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/hold.h"
#include "support/test_plugins.h"

namespace quorvel::gui::testing {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Reply;
using quorvel::testing::tool_call;

class QuitTest : public GuiTest {
 protected:
  QuitTest() {
    dir_.write("plugins/stubborn_plugin.py", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
    fixture_.modules["plugins.stubborn_plugin"] = {
        {quorvel::testing::base_member(), quorvel::testing::plugin_member("StubbornPlugin", [this] {
           return std::make_shared<quorvel::testing::ToolsPlugin>("Stubborn", stubborn_.tools());
         })}};
  }

  AgentGUI& make_window_with_tool() {
    return make_window("deepseek-chat", [this](AgentGuiOptions& options) {
      options.engine.plugin_environment = fixture_.environment();
    });
  }

  static void send(AgentGUI& window, const QString& text) {
    QTest::keyClicks(window.user_input(), text);
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    process_pending();
  }

  // What quitting does after the event loop ends, timed.
  static std::pair<bool, std::chrono::milliseconds> quit(AgentGUI& window, std::chrono::milliseconds grace) {
    QElapsedTimer timer;
    timer.start();
    const bool ended = window.conversation().end_running_turns(grace);
    return {ended, std::chrono::milliseconds(timer.elapsed())};
  }

  quorvel::testing::PluginFixture fixture_;
  Hold stubborn_;
};

TEST_F(QuitTest, AStreamStillComingEndsAtOnce) {
  server_.enqueue(Reply::text("whole"));
  // A piece every 20 ms, for as long as the client reads.
  const auto next_piece = []() -> std::optional<std::string> {
    return quorvel::testing::sse_event(quorvel::testing::stream_chunk({{"content", "词 "}}));
  };
  server_.enqueue(Reply::sse_generator(next_piece).write_pause(20ms));
  AgentGUI& window = make_window();
  send(window, "go on forever");
  ASSERT_TRUE(process_until([&] {
    TextBubble* bubble = bubble_in(last_row(window));
    return bubble != nullptr && !bubble->text().empty();
  }));

  const auto [ended, took] = quit(window, 2s);
  EXPECT_TRUE(ended);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(window.conversation().running_workers(), 0);
  EXPECT_TRUE(window.engine()->aborted());
}

// A server that has not even sent its headers: the abort reaches the wait for them.
TEST_F(QuitTest, ATurnWaitingOnASilentServerEndsAtOnce) {
  server_.enqueue(Reply::text("too late").delay_headers(30s));
  AgentGUI& window = make_window();
  send(window, "hold on");
  ASSERT_TRUE(process_until([&] { return !server_.requests().empty(); }));

  const auto [ended, took] = quit(window, 2s);
  EXPECT_TRUE(ended);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(window.conversation().running_workers(), 0);
}

// A tool that does not stop keeps its worker past the grace: the program must then end without it.
// A turn waiting behind it for the engine never starts once quitting began.
TEST_F(QuitTest, ATurnInAToolOutlastsTheGraceAndATurnBehindItNeverStarts) {
  server_.enqueue(Reply::tool_calls(Json::array({tool_call("c1", "hold", Json::object())})));
  AgentGUI& window = make_window_with_tool();
  dialogs_->answer = [] { return true; };
  send(window, "hold on");
  ASSERT_TRUE(process_until([&] { return stubborn_.reached(); }));
  QTest::keyClick(window.user_input(), Qt::Key_Return);  // abort, yes: the tool still runs
  send(window, "next");
  ASSERT_EQ(window.conversation().running_workers(), 2);

  const auto [ended, took] = quit(window, 300ms);
  EXPECT_FALSE(ended);
  EXPECT_GE(took, 300ms);
  EXPECT_EQ(window.conversation().running_workers(), 2);

  stubborn_.open();
  ASSERT_TRUE(process_until([&] { return window.conversation().running_workers() == 0; }));
  EXPECT_EQ(server_.requests().size(), 1u) << "neither the held turn nor the one behind it asked again";
}

}  // namespace
}  // namespace quorvel::gui::testing
