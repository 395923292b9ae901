// The main window while its plugins load: there at once, answering input, and told what was left out.

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/util/json.h"
#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/log_history.h"
#include "gui/run_log.h"
#include "pyhost/python_host.h"

namespace quorvel::gui::testing {
namespace {

namespace fs = std::filesystem;

// A plugin whose __init__ would go on for a minute; the exception the loader raises at its limit ends it
// between two sleeps.
constexpr const char* kStuckPlugin = R"PY(import time

class Stuck(BasePlugin):
    name = "Stuck"
    description = "卡住"

    def __init__(self):
        for _ in range(1200):
            time.sleep(0.05)

    def get_tools_definition(self):
        return []

    def get_tools_map(self):
        return {}
)PY";

class PluginLoadingTest : public GuiTest {
 protected:
  AgentGUI& make_loading_window(const fs::path& plugin_file) {
    dir_.write("config.json", Json{{"custom_plugin_paths", {plugin_file.string()}}}.dump(2));
    PythonHostOptions host;
    host.load_limit = std::chrono::seconds(5);
    return make_window(
        "deepseek-chat",
        [&](AgentGuiOptions& options) {
          options.engine.plugin_environment.file_loader = python_plugin_file_loader(host);
        },
        false);
  }

  // The run log posts its lines to the window in batches.
  static bool logged(const AgentGUI& window, const std::string& level, const std::string& message) {
    return process_until([&] {
      for (const LogLine& line : window.run_log().history().lines())
        if (line.entry.ends_with("] " + level + ": " + message)) return true;
      return false;
    });
  }
};

TEST_F(PluginLoadingTest, WindowAnswersWhileAPluginIsStuckAndSaysItWasLeftOut) {
  const fs::path stuck = dir_.write("custom/stuck.py", kStuckPlugin);
  AgentGUI& window = make_loading_window(stuck);
  const InputBox& input = *window.user_input();

  // Painted, with the welcome and the input strip inside the window, while the plugin still loads.
  ASSERT_TRUE(window.plugins_loading());
  const QImage shot = window.grab().toImage();
  EXPECT_EQ(shot.size(), window.size());
  EXPECT_TRUE(shot.save(QString::fromStdString((dir_.path() / "loading.png").string())));
  EXPECT_EQ(rows(window).size(), 1U);
  const QRect strip(input.mapTo(&window, QPoint(0, 0)), input.size());
  EXPECT_TRUE(window.rect().contains(strip));
  EXPECT_EQ(input.placeholderText(), QStringLiteral("正在加载插件…"));
  EXPECT_FALSE(window.send_btn()->isEnabled());

  // Responsive: a click toggles the thinking switch, typing fills the box, Enter keeps the text.
  QTest::mouseClick(window.think_btn(), Qt::LeftButton);
  EXPECT_TRUE(window.think_btn()->isChecked());
  EXPECT_TRUE(logged(window, "INFO", "💭 深度思考已开启"));
  QTest::keyClicks(window.user_input(), "hello");
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  process_pending();
  EXPECT_EQ(input.toPlainText(), QStringLiteral("hello"));
  EXPECT_TRUE(server_.requests().empty());
  // All of that happened before the load limit ran out.
  EXPECT_TRUE(window.plugins_loading());

  ASSERT_TRUE(wait_for_engine(window));
  const std::string left_out = "❌ 加载插件文件 " + stuck.string() +
                               " 失败: 超过 5 秒仍未完成（可能卡在模块代码或 __init__ 中），已跳过该插件";
  EXPECT_TRUE(logged(window, "ERROR", left_out));
  const auto* banner = window.findChild<QLabel*>(QStringLiteral("pluginProblemsBanner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->text().toStdString(),
            "⚠️ 有插件未能加载，已跳过（详见运行日志）：\n" + left_out);
  EXPECT_TRUE(window.grab().save(QString::fromStdString((dir_.path() / "loaded.png").string())));
  EXPECT_EQ(input.placeholderText(), QStringLiteral("输入消息，Enter 发送，Shift+Enter 换行"));
  EXPECT_TRUE(window.send_btn()->isEnabled());
  for (const PluginPtr& plugin : window.engine()->plugins()) EXPECT_NE(plugin->name(), "Stuck");
  // The switch flipped while loading holds for the engine that came.
  EXPECT_EQ(window.engine()->model_options().thinking, ThinkingMode::on);

  // The text typed meanwhile goes out once the engine is there (thinking on: one streamed request).
  server_.enqueue(quorvel::testing::Reply::sse_pieces({"好的"}));
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  finish_turns(window);
  ASSERT_EQ(server_.requests().size(), 1U);
  const Json sent = Json::parse(server_.requests().front().body);
  EXPECT_EQ(sent["messages"].back()["content"], "hello");
  EXPECT_TRUE(input.toPlainText().isEmpty());
}

}  // namespace
}  // namespace quorvel::gui::testing
