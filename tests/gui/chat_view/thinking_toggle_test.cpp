// The "深度思考" toggle beside the send button: read from model_options.json at start, written there
// on every change, applied to the running engine and to every engine built later.

#include <QPushButton>
#include <filesystem>
#include <optional>
#include <string>

#include "core/config/model_options.h"
#include "core/util/json.h"
#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_bytes;

class ThinkingToggleTest : public GuiTest {
 protected:
  fs::path options_file() const { return dir_.path() / "model_options.json"; }
  Json written() const { return Json::parse(read_bytes(options_file())); }
};

TEST_F(ThinkingToggleTest, StartsAsTheFileSaysAndGivesEveryEngineThatState) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool checked;
    ThinkingMode engine;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false, ThinkingMode::off},
      {"on", R"({"thinking": "on"})", true, ThinkingMode::on},
      {"off", R"({"thinking": "off", "reasoning_effort": "max"})", false, ThinkingMode::off},
      {"left to the service", R"({"thinking": "auto"})", false, ThinkingMode::automatic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(options_file());
    if (c.file) dir_.write("model_options.json", *c.file);
    AgentGUI& window = make_window();
    QPushButton* toggle = window.think_btn();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "深度思考");
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_EQ(toggle->isChecked(), c.checked);
    EXPECT_EQ(window.engine()->model_options().thinking, c.engine);
    // The tip says when the service decides.
    EXPECT_EQ(toggle->toolTip(), c.engine == ThinkingMode::automatic ? kThinkAutoTip : kThinkTip);
    window._rebuild_engine();
    ASSERT_TRUE(wait_for_engine(window));
    EXPECT_EQ(window.engine()->model_options().thinking, c.engine);
    // Beside the send button, on its left, inside the input strip.
    EXPECT_EQ(toggle->parentWidget(), window.send_btn()->parentWidget());
    EXPECT_LT(toggle->geometry().right(), window.send_btn()->geometry().left());
    EXPECT_TRUE(toggle->parentWidget()->rect().contains(toggle->geometry()));
  }
}

TEST_F(ThinkingToggleTest, AClickWritesTheFileKeepingItsOtherMembersAndSwitchesTheRunningAndLaterEngines) {
  dir_.write("model_options.json",
             R"({"thinking": "off", "reasoning_effort": "max", "per_model": {"m": 1}})");
  AgentGUI& window = make_window();
  const std::shared_ptr<AgentEngine> running = window.engine();
  window.think_btn()->click();
  EXPECT_TRUE(window.think_btn()->isChecked());
  EXPECT_EQ(written(),
            Json::parse(R"({"thinking": "on", "reasoning_effort": "max", "per_model": {"m": 1}})"));
  EXPECT_EQ(fs::status(options_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(running->model_options().thinking, ThinkingMode::on);
  EXPECT_EQ(running->model_options().reasoning_effort, ReasoningEffort::max);
  window._rebuild_engine();
  ASSERT_TRUE(wait_for_engine(window));
  ASSERT_NE(window.engine(), running);
  EXPECT_EQ(window.engine()->model_options().thinking, ThinkingMode::on);

  // What another program wrote meanwhile is kept too.
  dir_.write("model_options.json", R"({"thinking": "on", "reasoning_effort": "high", "added": true})");
  window.think_btn()->click();
  EXPECT_FALSE(window.think_btn()->isChecked());
  EXPECT_EQ(written(), Json::parse(R"({"thinking": "off", "reasoning_effort": "high", "added": true})"));
  EXPECT_EQ(window.engine()->model_options().thinking, ThinkingMode::off);
  EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(ThinkingToggleTest, TheNextRequestCarriesTheServiceSwitchAsTheToggleStands) {
  using quorvel::testing::Reply;
  AgentGUI& window = make_window("deepseek-v4-flash");
  const auto send = [&](const char* text) {
    window.user_input()->setPlainText(QString::fromUtf8(text));
    window._send();
    finish_turns(window);
  };
  window.think_btn()->click();
  server_.enqueue(Reply::sse_pieces({"想好了"}));
  send("先想一想");
  window.think_btn()->click();
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"直接答"}));
  send("直接答");
  const auto requests = server_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().json()["thinking"], Json::parse(R"({"type": "enabled"})"));
  EXPECT_EQ(requests.back().json()["thinking"], Json::parse(R"({"type": "disabled"})"));
}

TEST_F(ThinkingToggleTest, AFileThatCannotBeWrittenIsSaidAndTheSwitchStillHoldsForThisRun) {
  AgentGUI& window = make_window();
  fs::create_directory(options_file());
  window.think_btn()->click();
  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(dialogs_->errors[0].first, "错误");
  EXPECT_TRUE(dialogs_->errors[0].second.startsWith("保存深度思考设置失败:\n"))
      << dialogs_->errors[0].second.toStdString();
  EXPECT_TRUE(dialogs_->errors[0].second.endsWith("\n本次运行中仍然有效。"));
  EXPECT_EQ(window.engine()->model_options().thinking, ThinkingMode::on);
  EXPECT_TRUE(fs::is_directory(options_file()));
}

}  // namespace
}  // namespace quorvel::gui::testing
