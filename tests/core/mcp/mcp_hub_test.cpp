/*
 * Runs McpHub against fake servers that are told by flags to start slowly, stay silent or die, and
 * checks the states, plugins and log lines that result. The hub starts servers in the background,
 * so a test first waits, on wait_until_started or on a log line, and then reads statuses or takes
 * plugins from ready_plugins and calls their tools. Where a log is used it is declared before the
 * hub, which calls into it until it is destroyed.
 */
#include "core/mcp/mcp_hub.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/util/exit_joined_threads.h"
#include "support/mcp_servers.h"
#include "support/temp_dir.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::fake_server;
using testing::WaitableLog;

McpConfig servers(std::vector<McpServerConfig> configs) {
  return {std::move(configs), {}};
}

McpServerStatus status_of(const McpHub& hub, const std::string& name) {
  for (const McpServerStatus& status : hub.statuses()) {
    if (status.name == name) return status;
  }
  // An unknown name fails the test without ending it; the caller goes on with a default status.
  ADD_FAILURE() << "no status for " << name;
  return {};
}

std::vector<std::string> plugin_names(const PluginList& plugins) {
  std::vector<std::string> names;
  for (const PluginPtr& plugin : plugins) names.push_back(plugin->name());
  return names;
}

// The tool calls a fake server received (name and arguments), from its --log-requests file.
std::vector<Json> calls_received(const std::filesystem::path& log_file) {
  std::vector<Json> calls;
  std::ifstream in(log_file);
  for (std::string line; std::getline(in, line);) {
    Json message = Json::parse(line);
    // The file holds one JSON message per line, the handshake's among them; those are passed over.
    if (message.value("method", "") != "tools/call") continue;
    const Json& params = message["params"];
    // Keeps name and arguments alone, so that comparisons do not depend on ids or other members.
    calls.push_back({{"name", params["name"]}, {"arguments", params["arguments"]}});
  }
  return calls;
}

TEST(McpHub, ASlowServerDoesNotHoldUpTheOthers) {
  WaitableLog log;
  // The slow server is listed first on purpose: once both are ready, the plugins must come in the
  // order of the configuration and not in that of readiness.
  McpHub hub(servers({fake_server({"--start-delay", "3"}, "slow"), fake_server({}, "fast")}), log.callback());
  ASSERT_TRUE(log.wait_for("🔌 MCP 服务器 fast 已就绪，1 个工具", 1, 30s));
  EXPECT_TRUE(hub.starting());
  EXPECT_EQ(status_of(hub, "slow").state, McpServerState::kStarting);
  EXPECT_EQ(plugin_names(hub.ready_plugins({})), std::vector<std::string>{"fast"});

  EXPECT_TRUE(hub.wait_until_started(30s, CancellationToken()));
  EXPECT_EQ(plugin_names(hub.ready_plugins({})), (std::vector<std::string>{"slow", "fast"}));
  EXPECT_EQ(status_of(hub, "slow").tool_count, 1U);
}

TEST(McpHub, AServerThatExitsAtOnceFailsWithItsReasonAndLogTail) {
  WaitableLog log;
  // True means that no start is under way any more, not that a server is ready: here the only one
  // has failed.
  McpHub hub(servers({fake_server({"--exit-at-once"}, "broken")}), log.callback());
  ASSERT_TRUE(hub.wait_until_started(30s, CancellationToken()));
  const McpServerStatus status = status_of(hub, "broken");
  EXPECT_EQ(status.state, McpServerState::kFailed);
  EXPECT_FALSE(status.reason.empty());
  EXPECT_NE(status.log_tail.find("boom: this server exits at once"), std::string::npos) << status.log_tail;
  // A server that never started is not started again.
  EXPECT_EQ(status.restarts, 0);
  // The line follows the state change: wait for it rather than race it.
  EXPECT_TRUE(log.wait_for("❌ MCP 服务器 broken 启动失败: " + status.reason, 1, 30s));
  EXPECT_EQ(log.starting_with("❌ MCP 服务器 broken 启动失败: " + status.reason).size(), 1U);
  EXPECT_TRUE(hub.ready_plugins({}).empty());
}

TEST(McpHub, AServerThatDiesIsRestartedThreeTimesWithDoublingDelaysThenStaysFailed) {
  WaitableLog log;
  McpHubOptions options;
  // Doubling from 20 ms gives waits of 20, 40 and 80 ms, the 0.02, 0.04 and 0.08 seconds in the
  // log lines below.
  options.first_restart_delay = 20ms;
  McpHub hub(servers({fake_server({"--die-after-calls", "1"}, "dying")}), log.callback(), options);
  const std::string ready = "🔌 MCP 服务器 dying 已就绪";
  // Four lives are the first start and three restarts. Each waits for its own ready line, makes
  // the one call the server survives, and waits for the loss; the life number is the count of such
  // lines expected so far.
  for (std::size_t life = 1; life <= 4; ++life) {
    SCOPED_TRACE(life);
    ASSERT_TRUE(log.wait_for(ready, life, 30s));
    // Fetched anew in each life, so the call goes to what the hub offers now and not to a plugin
    // from before the restart.
    const PluginList plugins = hub.ready_plugins({});
    ASSERT_EQ(plugins.size(), 1U);
    EXPECT_EQ(plugins[0]->get_tools_map().at("dying__echo")(Json{{"text", "hi"}}),
              "echo: {\"text\": \"hi\"}");
    ASSERT_TRUE(log.wait_for("⚠️ MCP 服务器 dying 意外断开", life, 30s));
  }
  ASSERT_TRUE(log.wait_for("❌ MCP 服务器 dying 重启 3 次后仍然失败，不再重启", 1, 30s));
  std::vector<std::string> restarts;
  for (const auto& entry : log.starting_with("🔄 ")) restarts.push_back(entry.message);
  EXPECT_EQ(restarts, (std::vector<std::string>{"🔄 0.02 秒后重启 MCP 服务器 dying（第 1/3 次）",
                                                "🔄 0.04 秒后重启 MCP 服务器 dying（第 2/3 次）",
                                                "🔄 0.08 秒后重启 MCP 服务器 dying（第 3/3 次）"}));
  McpServerStatus status = status_of(hub, "dying");
  EXPECT_EQ(status.state, McpServerState::kFailed);
  EXPECT_EQ(status.restarts, 3);
  EXPECT_NE(status.log_tail.find("dying on purpose"), std::string::npos) << status.log_tail;

  // Asked by the user, it starts afresh with its restarts counted from nought.
  hub.restart("dying");
  // The fifth ready line: four came from the loop, this one from the restart asked for.
  ASSERT_TRUE(log.wait_for(ready, 5, 30s));
  status = status_of(hub, "dying");
  EXPECT_EQ(status.state, McpServerState::kReady);
  EXPECT_EQ(status.restarts, 0);
}

TEST(McpHub, TwoServersOfferingTheSameToolGetDistinctNamesAndEachAnswersItsOwn) {
  testing::TempDir dir;
  // A request log for each server shows which of them a call really reached.
  const auto dotted_log = dir.path() / "dotted.jsonl";
  const auto plain_log = dir.path() / "plain.jsonl";
  // Both keys reduce to "my_server" in a tool name.
  McpHub hub(servers({fake_server({"--log-requests", dotted_log.string()}, "my.server"),
                      fake_server({"--log-requests", plain_log.string()}, "my_server")}),
             {});
  ASSERT_TRUE(hub.wait_until_started(30s, CancellationToken()));
  const PluginList plugins = hub.ready_plugins({"my_server__echo_builtin"});
  ASSERT_EQ(plugins.size(), 2U);
  const Json dotted = plugins[0]->get_tools_definition();
  const Json plain = plugins[1]->get_tools_definition();
  ASSERT_EQ(dotted.size(), 1U);
  ASSERT_EQ(plain.size(), 1U);
  const std::string dotted_name = dotted[0]["function"]["name"];
  const std::string plain_name = plain[0]["function"]["name"];
  EXPECT_NE(dotted_name, plain_name);
  // The schema as the model reads it: "$schema" is not among the members the API accepts.
  EXPECT_EQ(dotted[0]["function"]["parameters"],
            Json::parse(R"({"type": "object", "properties": {"text": {"type": "string"},
                                                              "seconds": {"type": "number"}}})"));
  EXPECT_EQ(dotted[0]["function"]["description"], "fake tool echo");

  plugins[0]->get_tools_map().at(dotted_name)(Json{{"text", "甲"}});
  plugins[1]->get_tools_map().at(plain_name)(Json{{"text", "乙"}});
  const auto dotted_calls = calls_received(dotted_log);
  const auto plain_calls = calls_received(plain_log);
  ASSERT_EQ(dotted_calls.size(), 1U);
  ASSERT_EQ(plain_calls.size(), 1U);
  // The server is asked for "echo", its own name for the tool, however the name offered to the
  // model was changed to keep the two apart.
  EXPECT_EQ(dotted_calls[0], (Json{{"name", "echo"}, {"arguments", {{"text", "甲"}}}}));
  EXPECT_EQ(plain_calls[0], (Json{{"name", "echo"}, {"arguments", {{"text", "乙"}}}}));
}

TEST(McpHub, DisabledEntriesAndConfigProblemsAreListedWithoutStartingAnything) {
  WaitableLog log;
  // The command does not exist, so an attempt to start "off" would show as a failure instead of
  // kDisabled. "bad" has no command and so becomes a configuration problem.
  McpConfig config = parse_mcp_config(R"({"mcpServers": {
      "off": {"command": "/nonexistent/server", "disabled": true},
      "bad": {"args": ["x"]}}})");
  ASSERT_EQ(config.problems.size(), 1U);
  // Copied now, because the configuration is moved into the hub on the next line.
  const std::string reason = config.problems[0].reason;
  McpHub hub(std::move(config), log.callback());
  const std::vector<McpServerStatus> statuses = hub.statuses();
  ASSERT_EQ(statuses.size(), 2U);
  EXPECT_EQ(statuses[0].name, "off");
  EXPECT_EQ(statuses[0].state, McpServerState::kDisabled);
  EXPECT_EQ(statuses[1].name, "bad");
  EXPECT_EQ(statuses[1].state, McpServerState::kFailed);
  EXPECT_EQ(statuses[1].reason, reason);
  EXPECT_FALSE(hub.starting());
  EXPECT_TRUE(hub.ready_plugins({}).empty());
  EXPECT_EQ(log.starting_with("❌ MCP 服务器 bad 的配置有误: " + reason).size(), 1U);
}

TEST(McpHub, AFailedCallReachesTheModelAsTextNamingTheServer) {
  WaitableLog log;
  McpHub hub(servers({fake_server({"--die-after-calls", "1", "--sleep-tool"}, "fragile")}), log.callback());
  ASSERT_TRUE(hub.wait_until_started(30s, CancellationToken()));
  const PluginList plugins = hub.ready_plugins({});
  ASSERT_EQ(plugins.size(), 1U);
  // Taken before the server dies and used for both calls, so the second one meets the lost
  // connection even if the hub is restarting the server meanwhile.
  ToolMap tools = plugins[0]->get_tools_map();
  tools.at("fragile__echo")(Json::object());
  // The connection is gone: the call fails at once instead of waiting for its time-out.
  const std::string failed = tools.at("fragile__sleep")(Json{{"seconds", 0}});
  // rfind from position 0 matches at the very start or not at all, so this is a prefix check.
  EXPECT_EQ(failed.rfind("❌ MCP 工具调用失败 (fragile): ", 0), 0U) << failed;
  EXPECT_EQ(log.starting_with(failed).size(), 1U);
  // Both calls are announced, the failed one too.
  EXPECT_EQ(log.starting_with("🔌 MCP 服务器 fragile 执行工具 ").size(), 2U);
}

TEST(McpHub, DestructionHandsTheShutdownOfAServerStillStartingToTheExitJoin) {
  {
    // A silent server never finishes its handshake, so the hub is destroyed at the end of this
    // scope with the start still under way.
    McpHub hub(servers({fake_server({"--silent"}, "mute")}), {});
    EXPECT_TRUE(hub.starting());
  }
  // The start under way ends on the stop instead of running out its minute.
  join_threads_run_for_exit();
}

}  // namespace
}  // namespace quorvel
