#include "gui/settings/settings_window.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/hold.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::read_bytes;

using namespace std::chrono_literals;
using quorvel::testing::Reply;
namespace fs = std::filesystem;

class SettingsWindowTest : public GuiTest {
 protected:
  SettingsWindow* open_settings(AgentGUI& window) {
    window._show_config();
    process_pending();
    return window.findChild<SettingsWindow*>();
  }

  void fill(SettingsWindow& settings, const QString& key, const QString& url, const QString& model) {
    settings.key_entry()->setText(key);
    settings.url_entry()->setText(url);
    settings.model_entry()->setText(model);
  }

  void send(AgentGUI& window, const QString& text) {
    window.user_input()->setPlainText(text);
    window._send();
  }

  fs::path config_file() const { return dir_.path() / "config.json"; }
};

TEST_F(SettingsWindowTest, OpensModalOverTheMainWindowWithTheCurrentValues) {
  AgentGUI& window = make_window("my-model");
  SettingsWindow* settings = open_settings(window);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->windowTitle(), "设置");
  // 450 wide; taller than 350 only as far as the rows need.
  EXPECT_EQ(settings->width(), 450);
  EXPECT_GE(settings->height(), 350);
  EXPECT_EQ(settings->minimumSize(), settings->maximumSize());
  EXPECT_TRUE(settings->isModal());
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settings->parentWidget(), &window);
  EXPECT_EQ(settings->key_entry()->text(), "sk-test");
  EXPECT_EQ(settings->key_entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(settings->key_entry()->displayText(), "*******");
  EXPECT_EQ(settings->url_entry()->text(), QString::fromStdString(server_.url()));
  EXPECT_EQ(settings->model_entry()->text(), "my-model");
  EXPECT_EQ(settings->save_button()->text(), "保存并重启引擎");

  // Closing without saving changes nothing.
  const std::shared_ptr<AgentEngine> engine = window.engine();
  fill(*settings, QStringLiteral("other"), QStringLiteral("other"), QStringLiteral("other"));
  settings->close();
  EXPECT_EQ(window.api_key(), "sk-test");
  EXPECT_EQ(window.engine(), engine);
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(SettingsWindowTest, SaveWritesTheFileAndTheNextTurnUsesANewEngineWhileTheRunningOneFinishes) {
  AgentGUI& window = make_window();
  window.set_custom_plugin_paths({"/opt/插件/a.py"});
  // The first turn is still waiting for its answer when the settings are saved.
  server_.enqueue(Reply::text("whole").delay_headers(300ms));
  server_.enqueue(Reply::sse_pieces({"旧", "引擎"}));
  send(window, QStringLiteral("第一轮"));
  const std::shared_ptr<AgentEngine> old_engine = window.engine();

  QPointer<SettingsWindow> settings = open_settings(window);
  ASSERT_TRUE(settings);
  fill(*settings, QStringLiteral(" sk-new "), QString::fromStdString(" " + server_.url() + "\t"),
       QStringLiteral(" new-model "));
  settings->save();

  EXPECT_EQ(read_bytes(config_file()),
            "{\n  \"api_key\": \"sk-new\",\n  \"api_url\": \"" + server_.url() +
                "\",\n  \"model_name\": \"new-model\",\n  \"custom_plugin_paths\": [\n"
                "    \"/opt/插件/a.py\"\n  ]\n}");
  EXPECT_EQ(fs::status(config_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(dialogs_->informations.size(), 1u);
  EXPECT_EQ(dialogs_->informations[0],
            std::make_pair(QStringLiteral("成功"), QStringLiteral("配置已保存！")));
  ASSERT_TRUE(wait_for_engine(window));
  EXPECT_NE(window.engine(), old_engine);
  EXPECT_EQ(window.engine()->model_name(), "new-model");
  process_pending();
  EXPECT_TRUE(settings.isNull());

  finish_turns(window);
  // The old turn's answer stays above the line that starts the new conversation.
  EXPECT_EQ(last_row(window)->time_label()->text(), "— 新对话 —");
  EXPECT_EQ(text_of(rows(window)[rows(window).size() - 2]->content()), "旧引擎");
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"新"}));
  send(window, QStringLiteral("第二轮"));
  finish_turns(window);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].json()["model"], "deepseek-chat");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[2].json()["model"], "new-model");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer sk-new");
  // The new engine starts with an empty conversation.
  EXPECT_EQ(requests[2].json()["messages"], Json::parse(R"([{"role": "user", "content": "第二轮"}])"));
  EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(SettingsWindowTest, ATurnThatEndsWhileTheNewEngineStillLoadsLeavesTheWindowWhole) {
  // The plugins of every engine after the first take until `loading` opens.
  Hold loading;
  int engines_built = 0;
  quorvel::testing::PluginFixture tools;
  dir_.write("plugins/late_plugin.py", "");
  tools.plugins_dir = dir_.path() / "plugins";
  tools.modules["plugins.late_plugin"] = {{quorvel::testing::plugin_member("LatePlugin", [&] {
    if (engines_built++ > 0) loading.wait();
    return std::make_shared<quorvel::testing::ToolsPlugin>("Late Plugin", ToolSet{});
  })}};
  AgentGUI& window = make_window("deepseek-chat", [&tools](AgentGuiOptions& options) {
    options.engine.plugin_environment = tools.environment();
  });
  ASSERT_TRUE(wait_for_engine(window));
  server_.enqueue(Reply::text("whole").delay_headers(300ms));
  server_.enqueue(Reply::sse_pieces({"旧", "引擎"}));
  send(window, QStringLiteral("第一轮"));
  QPointer<SettingsWindow> settings = open_settings(window);
  ASSERT_TRUE(settings);
  fill(*settings, QStringLiteral("sk-new"), QString::fromStdString(server_.url()),
       QStringLiteral("new-model"));
  settings->save();
  ASSERT_TRUE(window.plugins_loading());

  finish_turns(window);
  EXPECT_TRUE(window.plugins_loading());
  EXPECT_EQ(text_of(rows(window)[rows(window).size() - 2]->content()), "旧引擎");
  loading.open();
  ASSERT_TRUE(wait_for_engine(window));
  EXPECT_EQ(window.engine()->model_name(), "new-model");
  EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(SettingsWindowTest, EmptyValuesAreSavedAndUsedWithoutAWarning) {
  AgentGUI& window = make_window();
  SettingsWindow* settings = open_settings(window);
  fill(*settings, QStringLiteral("  "), QString(), QStringLiteral("\t"));
  settings->save_button()->click();
  ASSERT_TRUE(wait_for_engine(window));
  EXPECT_EQ(read_bytes(config_file()),
            "{\n  \"api_key\": \"\",\n  \"api_url\": \"\",\n  \"model_name\": \"\",\n  "
            "\"custom_plugin_paths\": []\n}");
  EXPECT_EQ(window.api_key(), "");
  EXPECT_EQ(window.engine()->model_name(), "");
  EXPECT_TRUE(dialogs_->warnings.empty());
  EXPECT_TRUE(dialogs_->errors.empty());
  EXPECT_EQ(dialogs_->informations.size(), 1u);
}

TEST_F(SettingsWindowTest, AFailedWriteShowsTheErrorKeepsTheWindowOpenAndTheEngine) {
  // A directory where config.json belongs cannot be replaced by a file, whoever runs the test.
  fs::create_directories(config_file() / "keep");
  AgentGUI& window = make_window();
  const std::shared_ptr<AgentEngine> engine = window.engine();
  QPointer<SettingsWindow> settings = open_settings(window);
  fill(*settings, QStringLiteral("sk-new"), QStringLiteral("u"), QStringLiteral("new-model"));
  settings->save();

  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(dialogs_->errors[0].first, "错误");
  EXPECT_TRUE(dialogs_->errors[0].second.startsWith(QStringLiteral("保存配置失败:\n")));
  EXPECT_TRUE(dialogs_->errors[0].second.contains(QString::fromStdString(config_file().string())));
  EXPECT_TRUE(dialogs_->informations.empty());
  EXPECT_EQ(window.engine(), engine);
  process_pending();
  ASSERT_FALSE(settings.isNull());
  EXPECT_TRUE(settings->isVisible());
  EXPECT_TRUE(fs::is_directory(config_file() / "keep"));
  // The secret never reaches the run log.
  for (const LogLine& line : window.run_log().history().lines())
    EXPECT_EQ(line.entry.find("sk-new"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::gui::testing
