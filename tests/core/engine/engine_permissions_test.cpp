#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>

#include "core/engine/agent_engine.h"
#include "core/permissions/read_only_mark.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::tool_call;
using testing::ToolsPlugin;

namespace fs = std::filesystem;

// `note` leaves a file behind, so a test can see whether it ran.
ToolSet builtin_tools(const fs::path& notes) {
  ToolSet tools;
  tools.add(
      {"echo", "回显", {Param::string("text")}, [](const ToolArgs& args) { return Json(args.text("text")); }},
      ToolEffect::reads());
  tools.add({"note",
             "记下",
             {Param::string("name")},
             [notes](const ToolArgs& args) {
               std::ofstream(notes / args.text("name")) << "noted";
               return Json("✅ 已记下");
             }},
            ToolEffect::reads());
  return tools;
}

// A plugin the user registered: `peek` is declared read-only, `poke` is not.
class CustomPlugin : public ToolsPlugin {
 public:
  CustomPlugin() : ToolsPlugin("My Tools", tools()) {}
  bool is_custom() const override { return true; }
  Json get_tools_definition() override {
    Json definitions = ToolsPlugin::get_tools_definition();
    for (Json& definition : definitions) {
      if (definition["function"]["name"] == "peek") definition[kReadOnlyMark] = true;
    }
    return definitions;
  }

 private:
  static ToolSet tools() {
    ToolSet tools;
    tools.add({"peek", "看", {}, [](const ToolArgs&) { return Json("看过了"); }}, ToolEffect::reads());
    tools.add({"poke", "戳", {}, [](const ToolArgs&) { return Json("戳过了"); }}, ToolEffect::reads());
    return tools;
  }
};

// Answers from a script and records what it was asked; `hold` makes it wait for the turn's abort.
class ScriptedApprover final : public ToolApprover {
 public:
  explicit ScriptedApprover(std::deque<ApprovalDecision> answers = {}) : answers_(std::move(answers)) {}

  ApprovalDecision approve(const ApprovalRequest& request, const CancellationToken& cancellation) override {
    asked.push_back(request);
    if (hold) {
      entered.set_value();
      while (!cancellation.wait_for(1h)) {
      }
      return ApprovalDecision::allow_once;  // the engine must not run it anyway
    }
    const ApprovalDecision answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::vector<ApprovalRequest> asked;
  bool hold = false;
  std::promise<void> entered;

 private:
  std::deque<ApprovalDecision> answers_;
};

class EnginePermissionsTest : public ::testing::Test {
 protected:
  EnginePermissionsTest() {
    dir_.write("plugins/test_plugin.py", "");
    fs::create_directories(notes());
    fixture_.plugins_dir = dir_.path() / "plugins";
    fixture_.modules["plugins.test_plugin"] = {{testing::plugin_member("TestPlugin", [this] {
      return std::make_shared<ToolsPlugin>("Test Plugin", builtin_tools(notes()));
    })}};
    fixture_.modules["plugins.custom_plugin"] = {
        {testing::plugin_member("CustomPlugin", [] { return std::make_shared<CustomPlugin>(); })}};
    dir_.write("plugins/custom_plugin.py", "");
  }

  fs::path notes() const { return dir_.path() / "notes"; }
  fs::path permissions_file() const { return dir_.path() / "permissions.json"; }

  std::unique_ptr<AgentEngine> make_engine(const std::string& permissions,
                                           std::shared_ptr<ToolApprover> approver) {
    if (!permissions.empty()) std::ofstream(permissions_file()) << permissions;
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.permissions = PermissionStore::open(permissions_file(), log_.callback());
    options.approver = std::move(approver);
    return std::make_unique<AgentEngine>(ModelEndpoint{"sk", server_.url(), "deepseek-chat"}, log_.callback(),
                                         nullptr, std::vector<std::string>{}, std::move(options));
  }

  // The tool results the second request sent back, by call id.
  std::map<std::string, std::string> results_sent(std::size_t request) const {
    std::map<std::string, std::string> results;
    const Json body = server_.requests().at(request).json();
    for (const Json& message : body["messages"]) {
      if (message["role"] == "tool") results[message["tool_call_id"]] = message["content"];
    }
    return results;
  }

  std::vector<std::string> shield_lines() const {
    std::vector<std::string> lines;
    for (const std::string& message : log_.messages()) {
      if (message.starts_with("🛡️")) lines.push_back(message);
    }
    return lines;
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  ScriptedChatServer server_;
  LogCapture log_;
};

TEST_F(EnginePermissionsTest, ADeniedCallDoesNotRunIsAnsweredAndTheLoopGoesOn) {
  struct DenialCase {
    std::string name;
    std::string permissions;
    std::deque<ApprovalDecision> answers;
    std::vector<std::string> shield_lines;
  };
  const DenialCase cases[] = {
      {"the user says no",
       R"({"mode": "all"})",
       {ApprovalDecision::allow_once, ApprovalDecision::deny, ApprovalDecision::allow_once},
       {"🛡️ 等待用户确认工具调用: echo (Test Plugin)",
        "🛡️ 用户允许执行一次: echo",
        "🛡️ 等待用户确认工具调用: note (Test Plugin)", "🛡️ 用户拒绝执行: note",
        "🛡️ 等待用户确认工具调用: echo (Test Plugin)",
        "🛡️ 用户允许执行一次: echo"}},
      {"a rule says no",
       R"({"mode": "auto", "rules": {"note": "deny"}})",
       {},
       {"🛡️ 工具权限规则禁止执行，已拒绝: note"}},
  };
  for (const DenialCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(Reply::tool_calls(
        Json::array({tool_call("c1", "echo", {{"text", "一"}}), tool_call("c2", "note", {{"name", "n.txt"}}),
                     tool_call("c3", "echo", {{"text", "三"}})})));
    server_.enqueue(Reply::text("好的，我换一种方式"));
    log_.clear();
    auto approver = std::make_shared<ScriptedApprover>(c.answers);
    auto engine = make_engine(c.permissions, approver);
    const std::size_t requests_before = server_.requests().size();
    EXPECT_EQ(engine->process_message("记下来"), "好的，我换一种方式");

    EXPECT_FALSE(fs::exists(notes() / "n.txt"));
    ASSERT_EQ(server_.requests().size(), requests_before + 2);
    EXPECT_EQ(results_sent(requests_before + 1),
              (std::map<std::string, std::string>{{"c1", "一"}, {"c2", kDeniedToolResult}, {"c3", "三"}}));
    EXPECT_EQ(shield_lines(), c.shield_lines);
    EXPECT_EQ(approver->asked.size(), c.answers.size());
  }
}

TEST_F(EnginePermissionsTest, AGrantForTheConversationLastsWithTheEngineAndAlwaysWritesTheRule) {
  auto approver = std::make_shared<ScriptedApprover>(std::deque{
      ApprovalDecision::allow_conversation, ApprovalDecision::allow_always, ApprovalDecision::allow_once});
  auto engine = make_engine(R"({"mode": "all"})", approver);
  for (int turn = 0; turn < 2; ++turn) {
    server_.enqueue(Reply::tool_calls(Json::array({tool_call("c1", "note", {{"name", std::to_string(turn)}}),
                                                   tool_call("c2", "echo", {{"text", "e"}})})));
    server_.enqueue(Reply::text("ok"));
    EXPECT_EQ(engine->process_message("go"), "ok");
  }
  // note: granted for the conversation; echo: always allowed, then written.
  EXPECT_TRUE(fs::exists(notes() / "0"));
  EXPECT_TRUE(fs::exists(notes() / "1"));
  ASSERT_EQ(approver->asked.size(), 2U);
  EXPECT_EQ(approver->asked[0].tool_name, "note");
  EXPECT_EQ(approver->asked[0].plugin_name, "Test Plugin");
  EXPECT_EQ(approver->asked[0].arguments, (Json{{"name", "0"}}));
  EXPECT_EQ(approver->asked[1].tool_name, "echo");
  EXPECT_EQ(read_permissions_file(permissions_file()).settings,
            (PermissionSettings{PermissionMode::all, {{"echo", PermissionRule::allow}}}));

  // A new engine is a new conversation: the grant is gone, the written rule stays.
  auto next = make_engine({}, approver);
  server_.enqueue(Reply::tool_calls(
      Json::array({tool_call("c1", "note", {{"name", "2"}}), tool_call("c2", "echo", {{"text", "e"}})})));
  server_.enqueue(Reply::text("ok"));
  next->process_message("again");
  ASSERT_EQ(approver->asked.size(), 3U);
  EXPECT_EQ(approver->asked[2].tool_name, "note");
}

TEST_F(EnginePermissionsTest, AnAbortWhileTheUserIsAskedDeniesAndEndsTheTurn) {
  auto approver = std::make_shared<ScriptedApprover>();
  approver->hold = true;
  auto engine = make_engine(R"({"mode": "all"})", approver);
  server_.enqueue(Reply::tool_calls(Json::array(
      {tool_call("c1", "note", {{"name", "held"}}), tool_call("c2", "note", {{"name", "after"}})})));
  auto entered = approver->entered.get_future();
  auto answer = std::async(std::launch::async, [&] { return engine->process_message("go"); });
  ASSERT_EQ(entered.wait_for(30s), std::future_status::ready);
  engine->abort();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "[已中断]");

  EXPECT_FALSE(fs::exists(notes() / "held"));
  EXPECT_FALSE(fs::exists(notes() / "after"));
  EXPECT_EQ(approver->asked.size(), 1U);  // the second call is not asked about after the abort
  EXPECT_EQ(server_.requests().size(), 1U);
  const Json& history = engine->chat_history();
  ASSERT_EQ(history.size(), 4U);
  EXPECT_EQ(history[2], (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", kDeniedToolResult}}));
  EXPECT_EQ(history[3], (Json{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", kDeniedToolResult}}));
  EXPECT_EQ(shield_lines(),
            (std::vector<std::string>{"🛡️ 等待用户确认工具调用: note (Test Plugin)",
                                      "🛡️ 对话已中断，视为拒绝: note",
                                      "🛡️ 对话已中断，视为拒绝: note"}));
}

TEST_F(EnginePermissionsTest, DangerousModeAsksOnlyAboutCustomToolsNotDeclaredReadOnlyAndNoAskerDenies) {
  auto engine = make_engine(R"({"mode": "dangerous"})", nullptr);
  server_.enqueue(Reply::tool_calls(
      Json::array({tool_call("c1", "peek", Json::object()), tool_call("c2", "poke", Json::object()),
                   tool_call("c3", "echo", {{"text", "e"}})})));
  server_.enqueue(Reply::text("ok"));
  engine->process_message("go");
  EXPECT_EQ(results_sent(1),
            (std::map<std::string, std::string>{{"c1", "看过了"}, {"c2", kDeniedToolResult}, {"c3", "e"}}));
  EXPECT_EQ(shield_lines(),
            std::vector<std::string>{"🛡️ 没有可以询问用户的地方，已拒绝: poke"});
  // The mark is ours: the service never sees it.
  const Json offered = server_.requests()[0].json();
  for (const Json& definition : offered["tools"]) {
    EXPECT_FALSE(definition.contains(kReadOnlyMark)) << definition.dump();
  }
}

TEST_F(EnginePermissionsTest, TheDefaultModeRunsEverythingAsBeforeAndSaysNothingNew) {
  for (const std::string permissions : {"", R"({"mode": "auto"})"}) {
    SCOPED_TRACE(permissions);
    fs::remove(permissions_file());
    log_.clear();
    auto engine = make_engine(permissions, nullptr);
    server_.enqueue(Reply::tool_calls(Json::array(
        {tool_call("c1", "poke", Json::object()), tool_call("c2", "note", {{"name", "n" + permissions}})})));
    server_.enqueue(Reply::text("ok"));
    engine->process_message("go");
    EXPECT_TRUE(fs::exists(notes() / ("n" + permissions)));
    EXPECT_TRUE(shield_lines().empty());
  }
}

}  // namespace
}  // namespace quorvel
