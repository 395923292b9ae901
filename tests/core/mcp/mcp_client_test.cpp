#include "core/mcp/mcp_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/everything_http_server.h"
#include "support/mcp_servers.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::everything_server;
using testing::EverythingHttpServer;
using testing::fake_server;
using testing::filesystem_server;
using ::testing::HasSubstr;
using testing::mcp_error_of;
using testing::TempDir;

// Bounds for connecting and for waiting on events. They are upper limits for slow machines, not
// delays: a passing test goes on as soon as the event occurs.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::seconds kGenerous{60};

// Returns a client that has finished connecting. The token passed is never cancelled, so only the
// limit or a server failure can end the attempt early, and that exception fails the calling test.
std::unique_ptr<McpClient> connected(const McpServerConfig& config) {
  auto client = std::make_unique<McpClient>(config, make_stdio_transport(config));
  client->connect(CancellationToken(), kStartLimit);
  return client;
}

// Concatenates the text items without a separator and skips other kinds. A result without
// "content" makes at() throw instead of passing as empty text.
std::string text_of(const Json& result) {
  std::string text;
  for (const Json& item : result.at("content")) {
    if (item.value("type", "") == "text") text += item.value("text", "");
  }
  return text;
}

std::vector<std::string> tool_names(const McpClient& client) {
  std::vector<std::string> names;
  for (const McpToolInfo& tool : client.tools()) names.push_back(tool.name);
  return names;
}

// Every message the fake server received, one JSON text a line.
std::vector<Json> logged_messages(const std::filesystem::path& file) {
  // A log file that does not exist yet gives an empty list, since the first getline fails. This
  // lets callers poll before the fake has written anything.
  std::vector<Json> messages;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) messages.push_back(Json::parse(line));
  return messages;
}

// Waits until the fake server has logged a message that `wanted` accepts.
std::optional<Json> await_logged(const std::filesystem::path& file,
                                 const std::function<bool(const Json&)>& wanted) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again on each round, so a message logged before the wait began is
    // found too. The earliest match is returned.
    for (const Json& message : logged_messages(file)) {
      if (wanted(message)) return message;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// A one-shot signal from a listener on another thread.
class Signal {
 public:
  // The flag and the note are set under one lock, so a waiter that sees the flag also sees the
  // note that came with it.
  void raise(std::string note = {}) {
    {
      const std::lock_guard lock(mutex_);
      raised_ = true;
      note_ = std::move(note);
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a signal raised before the wait and a spurious wake-up. The result
    // is false if nothing was raised within the limit. The flag is never reset, so one object
    // serves for one event.
    return changed_.wait_for(lock, kGenerous, [this] { return raised_; });
  }
  std::string note() const {
    const std::lock_guard lock(mutex_);
    return note_;
  }

 private:
  // Mutable so that the const note() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
  std::string note_;
};

TEST(McpClientEverything, ListsItsToolsAndEchoesChineseText) {
  const auto client = connected(everything_server());
  EXPECT_THAT(client->server_title(), HasSubstr("Everything"));
  const std::vector<McpToolInfo> tools = client->tools();
  const auto echo =
      std::find_if(tools.begin(), tools.end(), [](const McpToolInfo& tool) { return tool.name == "echo"; });
  // Stops the test before the end iterator would be dereferenced below.
  ASSERT_NE(echo, tools.end());
  EXPECT_EQ(echo->input_schema["properties"]["message"]["type"], "string");
  EXPECT_EQ(echo->annotations.value("readOnlyHint", false), true);

  // Mixes Chinese, an emoji, quotation marks and a line break, so both JSON escaping and UTF-8
  // have to survive the trip in each direction.
  const std::string message = "你好，世界 🌏 \"引号\"\n第二行";
  EXPECT_EQ(text_of(client->call_tool("echo", {{"message", message}})), "Echo: " + message);
}

TEST(McpClientEverything, ProgressKeepsACallAliveBeyondItsTimeOut) {
  McpServerConfig config = everything_server();
  // The operation takes 4 seconds in 8 steps, so progress arrives about every half second. Without
  // an extension the call would fail after 2 seconds; with it, 4 seconds is still below the
  // ceiling of 4 * 2 = 8.
  config.timeout = std::chrono::seconds(2);
  const auto client = connected(config);
  const Json result = client->call_tool("trigger-long-running-operation", {{"duration", 4}, {"steps", 8}});
  EXPECT_THAT(text_of(result), HasSubstr("Long running operation completed"));
}

TEST(McpClientEverything, ProgressStretchesTheTimeOutAtMostFourTimes) {
  McpServerConfig config = everything_server();
  config.timeout = std::chrono::seconds(1);
  const auto client = connected(config);
  const std::string error = mcp_error_of([&] {
    client->call_tool("trigger-long-running-operation", {{"duration", 30}, {"steps", 60}});
  });
  EXPECT_THAT(error,
              AllOf(HasSubstr("trigger-long-running-operation"), HasSubstr("4 秒"), HasSubstr("已取消")));
  EXPECT_EQ(text_of(client->call_tool("echo", {{"message", "still here"}})), "Echo: still here");
}

TEST(McpClientEverything, ATimedOutCallLeavesTheConnectionUsable) {
  McpServerConfig config = everything_server();
  config.timeout = std::chrono::seconds(1);
  const auto client = connected(config);
  const std::string error = mcp_error_of([&] {
    client->call_tool("trigger-long-running-operation", {{"duration", 3}, {"steps", 1}});
  });
  EXPECT_THAT(error, HasSubstr("未在 1 秒内完成"));
  EXPECT_EQ(text_of(client->call_tool("echo", {{"message", "next"}})), "Echo: next");
}

TEST(McpClientEverything, AnAbortedCallThrowsAndTheNextOneWorks) {
  const auto client = connected(everything_server());
  CancellationToken abort;
  abort.cancel();
  {
    const CancellationScope scope(abort);
    EXPECT_THAT(mcp_error_of([&] {
                  client->call_tool("trigger-long-running-operation", {{"duration", 30}});
                }),
                HasSubstr("已被中止"));
  }
  EXPECT_EQ(text_of(client->call_tool("echo", {{"message", "after abort"}})), "Echo: after abort");
}

TEST(McpClientEverything, ToolsRegisteredAfterInitializeAreFetchedAgain) {
  auto client = std::make_unique<McpClient>(everything_server(), make_stdio_transport(everything_server()));
  Signal changed;
  // Set before connecting, because the server may announce its change right after the handshake.
  client->on_tools_changed([&] { changed.raise(); });
  client->connect(CancellationToken(), kStartLimit);
  // server-everything registers its task tool once the client has said it is initialized, and says
  // so with notifications/tools/list_changed.
  ASSERT_TRUE(changed.wait());
  // The new list must already be in place when the listener is called; the test does not fetch it
  // itself.
  EXPECT_THAT(tool_names(*client), AllOf(Contains("echo"), Contains("simulate-research-query")));
}

TEST(McpClientEverything, WorksTheSameOverStreamableHttp) {
  // Declared before the client, so it is destroyed after it and the server outlives the
  // connection.
  const EverythingHttpServer server;
  McpServerConfig config = server.config();
  config.timeout = std::chrono::seconds(2);
  McpClient client(config, make_http_transport(config));
  client.connect(CancellationToken(), kStartLimit);
  EXPECT_THAT(tool_names(client), Contains("echo"));
  EXPECT_EQ(text_of(client.call_tool("echo", {{"message", "你好 HTTP"}})), "Echo: 你好 HTTP");
  // Progress arrives on the call's event stream and keeps it alive past its time-out.
  EXPECT_THAT(text_of(client.call_tool("trigger-long-running-operation", {{"duration", 3}, {"steps", 6}})),
              HasSubstr("Long running operation completed"));
}

TEST(McpClientFilesystem, APathOutsideTheRootIsAnErrorResult) {
  const TempDir root;
  root.write("inside.txt", "内容");
  const auto client = connected(filesystem_server(root.path()));
  const Json inside = client->call_tool("read_text_file", {{"path", (root.path() / "inside.txt").string()}});
  // An absent isError member counts as success.
  EXPECT_EQ(inside.value("isError", false), false);
  EXPECT_EQ(text_of(inside), "内容");

  // A second temporary folder, so the path exists and can be read but lies outside the root given
  // to the server.
  const TempDir elsewhere;
  const std::filesystem::path outside = elsewhere.write("secret.txt", "secret");
  const Json refused = client->call_tool("read_text_file", {{"path", outside.string()}});
  // The refusal arrives as an ordinary result marked as an error. call_tool does not throw for it,
  // unlike for time-outs, aborts or a lost server.
  EXPECT_EQ(refused.value("isError", false), true);
  EXPECT_THAT(text_of(refused), HasSubstr("Access denied"));
}

TEST(McpClientFake, AServerThatExitsAtOnceIsReportedWithItsLastLogLine) {
  const McpServerConfig config = fake_server({"--exit-at-once"});
  McpClient client(config, make_stdio_transport(config));
  const std::string error = mcp_error_of([&] { client.connect(CancellationToken(), kStartLimit); });
  EXPECT_THAT(error, AllOf(HasSubstr("MCP 服务器 fake 已退出"), HasSubstr("退出码 3"),
                           HasSubstr("boom: this server exits at once")));
  EXPECT_THAT(client.log_tail(), HasSubstr("boom: this server exits at once"));
}

TEST(McpClientFake, AMissingCommandIsNamed) {
  McpServerConfig config = fake_server({});
  config.command = "no-such-mcp-server-quorvel";
  McpClient client(config, make_stdio_transport(config));
  EXPECT_THAT(mcp_error_of([&] { client.connect(CancellationToken(), kStartLimit); }),
              HasSubstr("no-such-mcp-server-quorvel"));
}

TEST(McpClientFake, GarbageOnStandardOutputIsLoggedAndSkipped) {
  const auto client = connected(fake_server({"--garbage"}));
  // This fake's echo returns its arguments as JSON text, with a space after the colon, so the
  // expected string differs from that of the other server's echo.
  EXPECT_EQ(text_of(client->call_tool("echo", {{"text", "好"}})), "echo: {\"text\": \"好\"}");
  EXPECT_THAT(client->log_tail(), HasSubstr("this is not json"));
}

TEST(McpClientFake, AServerThatNeverAnswersInitializeFailsAtTheLimit) {
  const McpServerConfig config = fake_server({"--silent"});
  McpClient client(config, make_stdio_transport(config));
  EXPECT_EQ(mcp_error_of([&] { client.connect(CancellationToken(), std::chrono::milliseconds(1500)); }),
            "MCP 服务器 fake 未在 1.5 秒内完成初始化");
}

TEST(McpClientFake, ConnectingEndsWhenCancelled) {
  const McpServerConfig config = fake_server({"--silent"});
  McpClient client(config, make_stdio_transport(config));
  CancellationToken cancel;
  cancel.cancel();
  EXPECT_THAT(mcp_error_of([&] { client.connect(cancel, kStartLimit); }), HasSubstr("已取消"));
}

TEST(McpClientFake, ATwentyMebibyteResultArrivesWhole) {
  // 20 * 1024 * 1024 = 20971520 characters, much more than one read from a pipe delivers, so the
  // client has to assemble the message from many pieces.
  constexpr std::size_t kSize = std::size_t{20} * 1024 * 1024;
  const auto client = connected(fake_server({"--big-result", std::to_string(kSize)}));
  const std::string text = text_of(client->call_tool("big", Json::object()));
  EXPECT_EQ(text.size(), kSize);
  // Finds damaged or foreign characters at any position without printing the whole text on
  // failure.
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
}

TEST(McpClientFake, EveryPageOfTheToolListIsRead) {
  // Five tools at two per page make three pages of 2, 2 and 1. Stopping after the first page would
  // lose c, d and e.
  const auto client = connected(fake_server({"--tools", "a,b,c,d,e", "--page-size", "2"}));
  EXPECT_THAT(tool_names(*client), ElementsAre("a", "b", "c", "d", "e"));
  EXPECT_EQ(client->tools().front().input_schema.value("type", ""), "object");
}

TEST(McpClientFake, ServerVersionsWeSpeakAreAcceptedAndOthersRefused) {
  for (const char* version : {"2025-11-25", "2025-06-18", "2025-03-26"}) {
    SCOPED_TRACE(version);
    EXPECT_THAT(tool_names(*connected(fake_server({"--protocol-version", version}))), ElementsAre("echo"));
  }
  const McpServerConfig config = fake_server({"--protocol-version", "1999-01-01"});
  McpClient client(config, make_stdio_transport(config));
  EXPECT_THAT(mcp_error_of([&] { client.connect(CancellationToken(), kStartLimit); }),
              HasSubstr("协议版本 1999-01-01 不受支持"));
}

TEST(McpClientFake, PingIsAnsweredAndOtherServerRequestsRefused) {
  const TempDir dir;
  const std::filesystem::path log = dir.path() / "received.jsonl";
  const auto client = connected(fake_server({"--ask-client", "--log-requests", log.string()}));
  const auto reply_to = [&](const char* id) {
    // A message without an id yields null, which never equals a string. The server's requests
    // carry text ids, and the client must send them back unchanged.
    return await_logged(log, [id](const Json& message) { return message.value("id", Json()) == id; });
  };
  const std::optional<Json> pong = reply_to("ask-ping");
  ASSERT_TRUE(pong);
  // A ping is answered with an empty object as its result, not with null.
  EXPECT_EQ((*pong)["result"], Json::object());
  const std::optional<Json> refused = reply_to("ask-roots");
  ASSERT_TRUE(refused);
  // In JSON-RPC this code means that the method was not found.
  EXPECT_EQ((*refused)["error"]["code"], -32601);

  const std::vector<Json> received = logged_messages(log);
  ASSERT_FALSE(received.empty());
  // The log keeps the order of arrival. The initialize request has to come first and the
  // initialized notification second, ahead of the replies to the server's own requests.
  const Json& initialize = received.front();
  EXPECT_EQ(initialize["method"], "initialize");
  EXPECT_EQ(initialize["params"]["protocolVersion"], kMcpProtocolVersion);
  EXPECT_EQ(initialize["params"]["clientInfo"]["name"], "quorvel");
  EXPECT_EQ(initialize["params"]["capabilities"], Json::object());
  EXPECT_EQ(received.at(1)["method"], "notifications/initialized");
}

TEST(McpClientFake, ATimedOutCallIsCancelledAndItsLateAnswerDropped) {
  const TempDir dir;
  const std::filesystem::path log = dir.path() / "received.jsonl";
  McpServerConfig config = fake_server({"--sleep-tool", "--log-requests", log.string()});
  config.timeout = std::chrono::seconds(1);
  const auto client = connected(config);
  EXPECT_THAT(mcp_error_of([&] {
                client->call_tool("sleep", {{"seconds", 2}});
              }),
              HasSubstr("未在 1 秒内完成"));

  const std::optional<Json> call =
      await_logged(log, [](const Json& message) { return message.value("method", "") == "tools/call"; });
  const std::optional<Json> cancelled = await_logged(
      log, [](const Json& message) { return message.value("method", "") == "notifications/cancelled"; });
  ASSERT_TRUE(call && cancelled);
  EXPECT_EQ((*cancelled)["params"]["requestId"], (*call)["id"]);
  EXPECT_TRUE((*cancelled)["params"]["reason"].is_string());
  // The fake answers the sleep anyway, before this call; that answer must not be taken for it.
  EXPECT_EQ(text_of(client->call_tool("echo", {{"text", "next"}})), "echo: {\"text\": \"next\"}");
}

TEST(McpClientFake, AnAbortDuringACallSendsCancelled) {
  const TempDir dir;
  const std::filesystem::path log = dir.path() / "received.jsonl";
  const auto client = connected(fake_server({"--sleep-tool", "--log-requests", log.string()}));
  CancellationToken abort;
  auto call = std::async(std::launch::async, [&] {
    const CancellationScope scope(abort);
    return mcp_error_of([&] { client->call_tool("sleep", {{"seconds", 3}}); });
  });
  ASSERT_TRUE(
      await_logged(log, [](const Json& message) { return message.value("method", "") == "tools/call"; }));
  abort.cancel();
  EXPECT_THAT(call.get(), HasSubstr("已被中止"));
  EXPECT_TRUE(await_logged(log, [](const Json& message) {
    return message.value("method", "") == "notifications/cancelled" &&
           message["params"].value("reason", "").find("user") != std::string::npos;
  }));
}

TEST(McpClientFake, AServerDyingDuringACallFailsItAtOnceAndIsReportedLost) {
  McpServerConfig config = fake_server({"--crash-tool"});
  config.timeout = std::chrono::seconds(300);
  auto client = std::make_unique<McpClient>(config, make_stdio_transport(config));
  Signal lost;
  client->on_lost([&](const std::string& reason) { lost.raise(reason); });
  client->connect(CancellationToken(), kStartLimit);

  const std::string error = mcp_error_of([&] { client->call_tool("crash", Json::object()); });
  EXPECT_THAT(error, AllOf(HasSubstr("已退出"), HasSubstr("退出码 4"),
                           HasSubstr("crashing in the middle of a call")));
  ASSERT_TRUE(lost.wait());
  EXPECT_EQ(lost.note(), error);
  EXPECT_EQ(mcp_error_of([&] { client->call_tool("echo", Json::object()); }), error);
}

TEST(McpClientFake, AChangedToolListIsFetchedAgain) {
  auto client = std::make_unique<McpClient>(
      fake_server({"--tools", "a", "--change-tools", "b,c"}),
      make_stdio_transport(fake_server({"--tools", "a", "--change-tools", "b,c"})));
  Signal changed;
  client->on_tools_changed([&] { changed.raise(); });
  client->connect(CancellationToken(), kStartLimit);
  // The change is triggered only by calling the tool, so the first list is stable here.
  EXPECT_THAT(tool_names(*client), ElementsAre("a"));
  client->call_tool("a", Json::object());
  ASSERT_TRUE(changed.wait());
  // The new list replaces the old one; a is gone rather than merged with b and c.
  EXPECT_THAT(tool_names(*client), ElementsAre("b", "c"));
}

TEST(McpClientFake, ShutdownIsNotReportedAsLost) {
  auto client = std::make_unique<McpClient>(fake_server({}), make_stdio_transport(fake_server({})));
  bool lost = false;
  client->on_lost([&](const std::string&) { lost = true; });
  client->connect(CancellationToken(), kStartLimit);
  client->shutdown();
  EXPECT_FALSE(lost);
  EXPECT_THAT(mcp_error_of([&] { client->call_tool("echo", Json::object()); }), HasSubstr("已关闭"));
}

}  // namespace
}  // namespace quorvel
