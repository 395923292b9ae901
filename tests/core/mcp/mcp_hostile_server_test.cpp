// Servers that play against the client: what they send or withhold must cost a call, never the
// program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/mcp/mcp_client.h"
#include "support/mcp_servers.h"

namespace quorvel {
namespace {

using ::testing::AllOf;
using testing::fake_server;
using ::testing::HasSubstr;
using testing::mcp_error_of;

constexpr std::chrono::seconds kStartLimit{60};

struct HostileReply {
  const char* name;
  std::vector<std::string> flags;
  const char* said;
};

TEST(McpHostileServer, AnUnreadableReplyFailsTheCallAtOnceAndEndsTheServer) {
  const HostileReply cases[] = {
      {"nested a hundred thousand deep", {"--deep-result", "100000"}, "它的一条消息的 JSON 嵌套超过 1000 层"},
      {"a line beyond the reply limit",
       {"--endless-line", std::to_string(80 << 20)},
       "它的一条消息超过 64 MiB"},
  };
  for (const HostileReply& c : cases) {
    SCOPED_TRACE(c.name);
    McpServerConfig config = fake_server(c.flags);
    // Far beyond the test: the call must end because of what arrived, not by its time-out.
    config.timeout = std::chrono::hours(1);
    McpClient client(config, make_stdio_transport(config));
    client.connect(CancellationToken(), kStartLimit);
    const std::string error = mcp_error_of([&] { client.call_tool("echo", {{"text", "x"}}); });
    EXPECT_THAT(error, AllOf(HasSubstr("MCP 服务器 fake"), HasSubstr(c.said)));
    EXPECT_THAT(client.log_tail(), HasSubstr(c.said));
  }
}

TEST(McpHostileServer, AServerThatStopsReadingCannotHoldACall) {
  McpServerConfig config = fake_server({"--stop-reading"});
  const Json big_arguments = {{"text", std::string(std::size_t{4} << 20, 'a')}};
  {
    SCOPED_TRACE("the call's time-out");
    config.timeout = std::chrono::seconds(1);
    McpClient client(config, make_stdio_transport(config));
    client.connect(CancellationToken(), kStartLimit);
    EXPECT_EQ(mcp_error_of([&] { client.call_tool("echo", big_arguments); }),
              "MCP 服务器 fake 的工具 echo 未在 1 秒内完成，已取消");
  }
  {
    SCOPED_TRACE("the turn's abort");
    config.timeout = std::chrono::hours(1);
    McpClient client(config, make_stdio_transport(config));
    client.connect(CancellationToken(), kStartLimit);
    CancellationToken abort;
    abort.cancel();
    const CancellationScope scope(abort);
    EXPECT_EQ(mcp_error_of([&] { client.call_tool("echo", big_arguments); }),
              "MCP 服务器 fake 的工具 echo 已被中止");
  }
}

TEST(McpHostileServer, AServerFloodingRequestsWithoutReadingLetsTheClientShutDown) {
  McpServerConfig config = fake_server({"--flood", "20000"});
  config.timeout = std::chrono::seconds(1);
  auto client = std::make_unique<McpClient>(config, make_stdio_transport(config));
  client->connect(CancellationToken(), kStartLimit);
  // A call of its own then waits on a full pipe too: both must come free at the shutdown.
  auto call = std::async(std::launch::async, [&] {
    return mcp_error_of([&] {
      client->call_tool("echo", {{"text", std::string(std::size_t{1} << 20, 'a')}});
    });
  });
  EXPECT_THAT(call.get(), HasSubstr("MCP 服务器 fake"));
  client->shutdown();
  client.reset();
}

}  // namespace
}  // namespace quorvel
