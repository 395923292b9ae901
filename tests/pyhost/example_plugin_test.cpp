#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/engine/agent_engine.h"
#include "pyhost/python_host.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::tool_call;

// The example keeps its data under the working directory, like the built-in plugins.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

class RecordingWindow : public RootWindow {
 public:
  void after(int /*delay_ms*/, std::function<void()> fn) override { fn(); }
  void show_info(const std::string& title, const std::string& text) override {
    shown.push_back(title + ": " + text);
  }
  std::vector<std::string> shown;
};

TEST(ExamplePluginTest, TheGuidesTodoPluginLoadsAndServesTheModel) {
  testing::TempDir work;
  const WorkingDirectory in_work(work.path());
  testing::ScriptedChatServer server;
  testing::LogCapture log;
  const fs::path example = get_resource_path("docs/examples/todo_plugin.py");
  auto options =
      EngineOptions::with_plugins({work.path() / "no-plugins", nullptr, python_plugin_file_loader()});
  const auto window = std::make_shared<RecordingWindow>();
  AgentEngine engine({"sk", server.url(), "deepseek-chat"}, log.callback(), window, {example.string()},
                     options);
  EXPECT_TRUE(log.contains("✅ 已加载自定义插件: Todo List (来自 " + example.string() + ")", "SUCCESS"));
  EXPECT_TRUE(log.contains("💡 待办清单插件已就绪", "INFO"));

  struct Call {
    std::string tool;
    Json arguments;
    std::string result_start;
  };
  const Call calls[] = {
      {"add_todo", {{"title", "买牛奶"}}, "✅ 已添加待办 #1: 买牛奶（优先级：普通）"},
      {"add_todo", {{"title", "交报告"}, {"priority", "高"}}, "✅ 已添加待办 #2: 交报告（优先级：高）"},
      {"add_todo", {{"title", "  "}}, "❌ 待办内容不能为空"},
      {"complete_todo", {{"todo_id", 1}}, "✅ 已完成待办 #1: 买牛奶，还剩 1 项"},
      {"list_todos", Json::object(), "☐ #2 [高] 交报告（"},
      {"complete_todo", {{"todo_id", "2"}}, "✅ 已完成待办 #2: 交报告，还剩 0 项"},
      {"complete_todo", {{"todo_id", 9}}, "❌ 找不到待办 #9"},
      {"complete_todo", {{"todo_id", "二"}}, "❌ 工具执行错误: invalid literal for int() with base 10: '二'"},
      {"list_todos", {{"include_done", true}}, "☑ #1 [普通] 买牛奶（"},
  };
  Json tool_calls = Json::array();
  for (const Call& call : calls) {
    tool_calls.push_back(tool_call("c" + std::to_string(tool_calls.size()), call.tool, call.arguments));
  }
  server.enqueue(Reply::tool_calls(tool_calls));
  server.enqueue(Reply::text("好的"));
  engine.process_message("帮我管理待办");

  std::vector<std::string> results;
  for (const Json& message : engine.chat_history()) {
    if (message["role"] == "tool") results.push_back(message["content"]);
  }
  ASSERT_EQ(results.size(), std::size(calls));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(results[i].starts_with(calls[i].result_start)) << results[i];
  }
  EXPECT_EQ(window->shown, (std::vector<std::string>{"待办清单: 🎉 所有待办都完成了！"}));
  EXPECT_TRUE(fs::exists(work.path() / "agent_workspace" / "todos.json"));
  EXPECT_EQ(server.requests()[0].json()["tools"].size(), 3U);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExamplePluginTest, TheGuideShowsTheShippedExampleWhole) {
  const std::string example = read_text(get_resource_path("docs/examples/todo_plugin.py"));
  ASSERT_FALSE(example.empty());
  EXPECT_NE(
      read_text(get_resource_path("docs/plugin-development.md")).find("```python\n" + example + "```\n"),
      std::string::npos);
}

}  // namespace
}  // namespace quorvel
