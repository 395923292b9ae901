#include "core/engine/engine_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/queued_root_window.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::Reply;
using testing::ToolsPlugin;

// Keeps what the engine wrote, to see that the front end's factory is the one in use.
class ListRecorder : public HistoryRecorder {
 public:
  void message_written(std::size_t, const Json& message) override { written.push_back(message); }
  void history_reset() override {}
  std::vector<Json> written;
};

class RefuseEverything : public ToolApprover {
 public:
  ApprovalDecision approve(const ApprovalRequest& request, const CancellationToken&) override {
    asked.push_back(request.tool_name);
    return ApprovalDecision::deny;
  }
  std::vector<std::string> asked;
};

class EngineAssemblyTest : public ::testing::Test {
 protected:
  EngineAssemblyTest() {
    dir_.write("plugins/writer_plugin.py", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
    fixture_.modules["plugins.writer_plugin"] = {{testing::plugin_member("WriterPlugin", [this] {
      ToolSet tools;
      tools.add({"write_it", "写入", {}, [](const ToolArgs&) { return Json("written"); }},
                ToolEffect::changes());
      plugin_ = std::make_shared<ToolsPlugin>("Writer", std::move(tools));
      return plugin_;
    })}};
  }

  testing::TempDir dir_;
  testing::ScriptedChatServer server_;
  testing::LogCapture log_;
  testing::PluginFixture fixture_;
  std::shared_ptr<ToolsPlugin> plugin_;
};

TEST_F(EngineAssemblyTest, TheEngineStartsWithTheFilesSettingsAndEverythingTheFrontEndHandedIn) {
  dir_.write("config.json",
             Json{{"api_key", "sk-file"}, {"api_url", server_.url()}, {"model_name", "file-model"}}.dump());
  dir_.write("model_options.json", R"({"thinking": "off"})");
  dir_.write("permissions.json", R"({"mode": "all"})");
  const EngineSettings settings = EngineSettings::read(
      dir_.path() / "config.json", {"sk-start", "http://127.0.0.1:1/start", "start-model"});
  EXPECT_EQ(settings.endpoint.model_name, "file-model");
  EXPECT_EQ(settings.model_options.thinking, ThinkingMode::off);
  EXPECT_TRUE(settings.model_options_problem.empty());

  FrontEndParts front_end;
  front_end.log = log_.callback();
  const auto window = std::make_shared<testing::QueuedRootWindow>();
  front_end.root_window = window;
  const auto approver = std::make_shared<RefuseEverything>();
  front_end.approver = approver;
  const auto recorder = std::make_shared<ListRecorder>();
  std::vector<std::string> recorders_asked;
  front_end.make_history_recorder = [&](const std::string& model) {
    recorders_asked.push_back(model);
    return recorder;
  };
  front_end.plugin_environment = fixture_.environment();
  front_end.client.retry.total = 0;
  EngineServices services;
  services.permissions = PermissionStore::open(dir_.path() / "permissions.json", log_.callback());

  const std::shared_ptr<AgentEngine> engine = build_engine(settings, front_end, std::move(services));
  EXPECT_EQ(engine->model_name(), "file-model");
  EXPECT_EQ(recorders_asked, std::vector<std::string>{"file-model"});
  ASSERT_NE(plugin_, nullptr);
  EXPECT_EQ(plugin_->root_windows_seen, std::vector<RootWindowPtr>{window});

  // A call the permissions ask about reaches the front end's approver, whose no is what the model reads.
  server_.enqueue(Reply::tool_calls(Json::array({testing::tool_call("c1", "write_it", Json::object())})));
  server_.enqueue(Reply::text("好"));
  server_.enqueue(Reply::sse_pieces({"好"}));
  engine->process_message("写吧", [](const std::string&) {});
  EXPECT_EQ(approver->asked, std::vector<std::string>{"write_it"});
  ASSERT_GE(server_.requests().size(), 2U);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer sk-file");
  const Json second = server_.requests()[1].json()["messages"];
  EXPECT_EQ(second.back()["content"], kDeniedToolResult);
  EXPECT_FALSE(recorder->written.empty());
}

TEST_F(EngineAssemblyTest, WithoutFilesTheStartUpValuesHoldAndABrokenOptionsFileIsSaid) {
  dir_.write("model_options.json", "{not json");
  const EngineSettings settings =
      EngineSettings::read(dir_.path() / "config.json", {"sk-start", server_.url(), "start-model"});
  EXPECT_EQ(settings.endpoint.api_key, "sk-start");
  EXPECT_EQ(settings.endpoint.model_name, "start-model");
  EXPECT_TRUE(settings.custom_plugin_paths.empty());
  EXPECT_FALSE(settings.model_options_problem.empty());
  // Every engine of a front end shares what the service taught the first one.
  ASSERT_NE(settings.model_substitution, nullptr);
  ASSERT_NE(settings.learned_windows, nullptr);
}

}  // namespace
}  // namespace quorvel
