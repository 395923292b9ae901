#include <gtest/gtest.h>

#include <future>

#include "core/engine/agent_engine.h"
#include "core/mcp/mcp_hub.h"
#include "support/mcp_servers.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::fake_server;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::tool_call;
using testing::WaitableLog;

// The names of the functions a request offered.
std::vector<std::string> offered_tools(const testing::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const Json& tool : request.json().value("tools", Json::array()))
    names.push_back(tool["function"]["name"]);
  return names;
}

class McpEngineTest : public ::testing::Test {
 protected:
  McpEngineTest() { fixture_.plugins_dir = dir_.path(); }

  std::unique_ptr<AgentEngine> make_engine(std::shared_ptr<McpHub> hub) {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.mcp_servers = std::move(hub);
    return std::make_unique<AgentEngine>(ModelEndpoint{"sk", server_.url(), "deepseek-chat"}, log_.callback(),
                                         nullptr, std::vector<std::string>{}, std::move(options));
  }

  std::shared_ptr<McpHub> start(std::vector<std::string> flags) {
    return std::make_shared<McpHub>(McpConfig{{fake_server(std::move(flags))}, {}}, log_.callback());
  }

  // Engine and hub are locals of the tests, so they are gone before the log and chat server they
  // use.
  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  ScriptedChatServer server_;
  WaitableLog log_;
};

TEST_F(McpEngineTest, TheModelCallsAServersToolAndTheResultReachesTheNextRequest) {
  auto hub = start({"--tools", "echo"});
  ASSERT_TRUE(hub->wait_until_started(30s, CancellationToken()));
  auto engine = make_engine(hub);
  EXPECT_EQ(engine->tool_origins().of("fake__echo").source, ToolOrigin::Source::mcp);
  EXPECT_EQ(engine->tool_origins().of("fake__echo").plugin_name, "fake");

  server_.enqueue(Reply::tool_calls(Json::array({tool_call("c1", "fake__echo", {{"text", "你好"}})})));
  server_.enqueue(Reply::text("完成"));
  EXPECT_EQ(engine->process_message("回显"), "完成");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(offered_tools(requests[0]), std::vector<std::string>{"fake__echo"});
  const Json second = requests[1].json();
  const Json& answer = second["messages"].back();
  EXPECT_EQ(answer["role"], "tool");
  EXPECT_EQ(answer["tool_call_id"], "c1");
  EXPECT_EQ(answer["content"], "echo: {\"text\": \"你好\"}");
  // No wait: the server was ready before the turn.
  EXPECT_TRUE(log_.starting_with("⏳").empty());
}

TEST_F(McpEngineTest, ATurnBegunWhileAServerStartsWaitsAndThenOffersItsTools) {
  auto engine = make_engine(start({"--start-delay", "1.5"}));
  server_.enqueue(Reply::text("好"));
  EXPECT_EQ(engine->process_message("你好"), "好");
  EXPECT_EQ(log_.starting_with("⏳ 等待 MCP 服务器启动…").size(), 1U);
  ASSERT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(offered_tools(server_.requests()[0]), std::vector<std::string>{"fake__echo"});
}

TEST_F(McpEngineTest, TheWaitForServersEndsOnAbort) {
  auto engine = make_engine(start({"--silent"}));
  // process_message blocks during the wait, so it runs on a thread of its own; the log line shows
  // the wait has begun before abort is called.
  auto turn = std::async(std::launch::async, [&] { return engine->process_message("你好"); });
  ASSERT_TRUE(log_.wait_for("⏳ 等待 MCP 服务器启动…", 1, 30s));
  engine->abort();
  EXPECT_EQ(turn.get(), "[已中断]");
  // No reply was queued either: the abort has to end the turn before the model is asked.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quorvel
