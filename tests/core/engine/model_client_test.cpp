#include "core/engine/model_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "core/util/python_repr.h"
#include "core/util/utf8.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::LogEntry;
using testing::Reply;
using testing::ScriptedChatServer;

const Json kTools = Json::parse(R"([{"type":"function","function":{"name":"greet","description":"d",
  "parameters":{"type":"object","properties":{}}}}])");
const Json kHistory = Json::array({{{"role", "user"}, {"content", "你好"}}});

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES_DIR) + "/chat-server/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<LogEntry> kResetLines = {{"🔄 重置网络连接...", "INFO"}, {"✅ 网络连接已重置", "SUCCESS"}};

std::vector<LogEntry> with_reset(std::vector<LogEntry> lines) {
  lines.insert(lines.end(), kResetLines.begin(), kResetLines.end());
  return lines;
}

class ModelClientTest : public ::testing::Test {
 protected:
  ModelClient make_client(ModelClientOptions options = fast_options(), std::string key = "sk-test") {
    return ModelClient({std::move(key), server_.url(), "deepseek-chat"}, log_.callback(), abort_token_,
                       options);
  }

  static ModelClientOptions fast_options() {
    ModelClientOptions options;
    options.retry.backoff_factor = 0.001;
    return options;
  }

  // Serves one reply to a fresh client, whole or streamed, expects the request to fail and returns
  // what the client logged.
  std::vector<LogEntry> log_of_failed_request(Reply reply, bool stream) {
    log_.clear();
    server_.enqueue(std::move(reply));
    ModelClient client = make_client();
    if (stream) {
      EXPECT_THROW(client.send_request(kHistory, kTools, false, true, [](const std::string&) {}),
                   RequestError);
    } else {
      EXPECT_THROW(client.send_request(kHistory, kTools), RequestError);
    }
    return log_.entries();
  }

  ScriptedChatServer server_;
  LogCapture log_;
  CancellationToken abort_token_;
};

TEST_F(ModelClientTest, RequestCarriesTheMembersInOrderAndTheBearerKey) {
  server_.enqueue(Reply::text("a"));
  server_.enqueue(Reply::text("b"));
  server_.enqueue(Reply::sse_pieces({"c"}));
  ModelClient client = make_client(fast_options(), "");
  client.send_request(kHistory, kTools, true, false);
  client.send_request(kHistory, Json::array(), true, false);
  client.send_request(kHistory, kTools, false, true, [](const std::string&) {});

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  const auto member_names = [](const Json& body) {
    std::vector<std::string> names;
    for (const auto& [name, value] : body.items()) names.push_back(name);
    return names;
  };
  using Names = std::vector<std::string>;
  // A DeepSeek model is told its thinking is off, after every member it always had.
  EXPECT_EQ(member_names(requests[0].json()),
            (Names{"model", "messages", "temperature", "max_tokens", "tools", "tool_choice", "thinking"}));
  EXPECT_EQ(member_names(requests[1].json()),
            (Names{"model", "messages", "temperature", "max_tokens", "thinking"}));
  EXPECT_EQ(member_names(requests[2].json()),
            (Names{"model", "messages", "temperature", "max_tokens", "stream", "thinking"}));
  EXPECT_EQ(requests[2].json()["thinking"], Json({{"type", "disabled"}}));
  const Json first = requests[0].json();
  EXPECT_EQ(first["model"], "deepseek-chat");
  EXPECT_EQ(first["messages"], kHistory);
  EXPECT_EQ(first["temperature"], 0.7);
  EXPECT_EQ(first["max_tokens"], 2000);
  EXPECT_EQ(first["tools"], kTools);
  EXPECT_EQ(first["tool_choice"], "auto");
  EXPECT_EQ(requests[2].json()["stream"], true);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Sent even when the key is empty (the trailing blank is not significant in HTTP).
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer");
}

TEST_F(ModelClientTest, ConnectionsAreReusedAcrossRequests) {
  for (int i = 0; i < 3; ++i) server_.enqueue(Reply::text("x"));
  ModelClient client = make_client();
  for (int i = 0; i < 3; ++i) client.send_request(kHistory, kTools);
  EXPECT_EQ(server_.connection_count(), 1U);
}

TEST_F(ModelClientTest, WholeAnswerKeepsEveryMemberAndCleansTheContent) {
  Json body = Json::parse(read_fixture("nonstream-with-tools.json"));
  body["choices"][0]["message"]["content"] = "<｜DSML｜tool x=\"1\">abc</｜DSML｜tool>";
  body["choices"][0]["message"]["reasoning"] = "kept";
  server_.enqueue(Reply::json(body));
  ModelClient client = make_client();
  const Json message = client.send_request(kHistory, kTools);
  EXPECT_EQ(message, (Json{{"role", "assistant"}, {"content", "abc"}, {"reasoning", "kept"}}));
}

TEST_F(ModelClientTest, TopLevelMessageIsTakenWhenThereAreNoChoices) {
  server_.enqueue(Reply::json({{"message", {{"role", "assistant"}, {"content", "top"}}}}));
  ModelClient client = make_client();
  EXPECT_EQ(client.send_request(kHistory, kTools)["content"], "top");
}

TEST_F(ModelClientTest, UnexpectedShapesBecomeTheUnparsableAnswer) {
  struct Case {
    const char* name;
    Json body;
    std::string logged;
  };
  const Case cases[] = {
      {"empty choices",
       {{"choices", Json::array()}, {"id", "x"}},
       "⚠️ 意外的响应格式: {'choices': [], 'id': 'x'}"},
      // A null message would otherwise enter the history and break every later request.
      {"null message",
       {{"choices", {{{"message", nullptr}}}}},
       "⚠️ 意外的响应格式: {'choices': [{'message': None}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    server_.enqueue(Reply::json(c.body));
    ModelClient client = make_client();
    EXPECT_EQ(client.send_request(kHistory, kTools),
              (Json{{"role", "assistant"}, {"content", "无法解析响应"}}));
    EXPECT_EQ(log_.entries(), (std::vector<LogEntry>{{c.logged, "WARNING"}}));
  }
}

TEST_F(ModelClientTest, FirstChoiceWithoutMessageIsAStructureErrorWithoutReset) {
  server_.enqueue(Reply::json({{"choices", {{{"index", 0}}}}}));
  ModelClient client = make_client();
  EXPECT_THROW(client.send_request(kHistory, kTools), ResponseStructureError);
  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_TRUE(entries[0].message.starts_with("❌ 响应解析失败: "));
  EXPECT_EQ(entries[0].level, "ERROR");
}

// A number too large for a double is refused by the JSON reader as well, and its report quotes the
// text it stopped in, which may end inside a character.
TEST_F(ModelClientTest, BodyThatIsNotJsonIsARequestFailure) {
  const std::string bodies[] = {"<html>gateway</html>",
                                R"({"choices":[{"message":{"role":"assistant","content":1e309}}]})",
                                "{\"choices\": \xc8}"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const auto entries = log_of_failed_request(Reply::raw(200, body), false);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_TRUE(entries[0].message.starts_with("❌ API 请求失败: 响应不是有效的 JSON: "))
        << entries[0].message;
    EXPECT_TRUE(utf8::is_valid(entries[0].message)) << entries[0].message;
    EXPECT_EQ(std::vector<LogEntry>(entries.begin() + 1, entries.end()), kResetLines);
  }
}

constexpr const char* kKeyHint =
    "\n服务返回：Unauthorized — API 密钥无效或已失效，请在 设置 → API 设置 中检查密钥";

TEST_F(ModelClientTest, UnauthorizedIsNotRetried) {
  server_.enqueue(Reply::status(401));
  ModelClient client = make_client();
  try {
    client.send_request(kHistory, kTools);
    FAIL() << "no error";
  } catch (const RequestError& error) {
    EXPECT_EQ(std::string(error.what()),
              "401 Client Error: Unauthorized for url: " + server_.url() + kKeyHint);
  }
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(
      log_.entries(),
      with_reset({{"❌ API 请求失败: 401 Client Error: Unauthorized for url: " + server_.url() + kKeyHint,
                   "ERROR"}}));
}

TEST_F(ModelClientTest, ThreeUnavailableAnswersAreRetriedWithTheBackOffWaits) {
  for (int i = 0; i < 3; ++i) server_.enqueue(Reply::status(503));
  server_.enqueue(Reply::text("finally"));
  ModelClientOptions options;  // the real back-off: no wait, 2 s, 4 s
  ModelClient client = make_client(options);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.send_request(kHistory, kTools)["content"], "finally");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(server_.requests().size(), 4U);
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ModelClientTest, FourUnavailableAnswersEndInTheFourthsError) {
  for (int i = 0; i < 4; ++i) server_.enqueue(Reply::status(503));
  server_.enqueue(Reply::text("never asked"));
  ModelClient client = make_client();
  EXPECT_THROW(client.send_request(kHistory, kTools), RequestError);
  EXPECT_EQ(server_.requests().size(), 4U);
  EXPECT_EQ(log_.entries(),
            with_reset({{"❌ API 请求失败: 503 Server Error: Service Unavailable for url: " + server_.url() +
                             "\n服务返回：Service Unavailable — 服务暂时出现故障，请稍后再试",
                         "ERROR"}}));
}

TEST_F(ModelClientTest, RetryAfterSetsTheWait) {
  // Without the header the first retry would follow at once.
  server_.enqueue(Reply::status(429, {{"Retry-After", "1"}}));
  server_.enqueue(Reply::text("ok"));
  ModelClient client = make_client();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.send_request(kHistory, kTools)["content"], "ok");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(ModelClientTest, RefusedConnectionIsAConnectionError) {
  std::string url;
  {
    ScriptedChatServer closed;
    url = closed.url();
  }
  ModelClient client({"k", url, "m"}, log_.callback(), abort_token_, fast_options());
  try {
    client.send_request(kHistory, kTools);
    FAIL() << "no error";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::kConnection);
    EXPECT_TRUE(std::string(error.what()).starts_with("❌ API 连接错误: "));
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(entries[0], (LogEntry{error.what(), "ERROR"}));
    EXPECT_EQ(entries[1], (LogEntry{"💡 提示: 无法连接到服务器，请检查网络连接", "INFO"}));
  }
}

TEST_F(ModelClientTest, ServerClosingWithoutAnswerIsRetriedThenAConnectionError) {
  for (int i = 0; i < 4; ++i) server_.enqueue(Reply::drop());
  ModelClient client = make_client();
  try {
    client.send_request(kHistory, kTools);
    FAIL() << "no error";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::kConnection);
  }
  EXPECT_EQ(server_.requests().size(), 4U);
}

TEST_F(ModelClientTest, OnlyHttpAndHttpsAreEverRequested) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    log_.clear();
    ModelClient client({"k", url, "m"}, log_.callback(), abort_token_, fast_options());
    EXPECT_THROW(client.send_request(kHistory, kTools), RequestError);
    ASSERT_FALSE(log_.entries().empty());
    EXPECT_TRUE(log_.entries().front().message.starts_with("❌ API 请求失败: "))
        << log_.entries().front().message;
  }
}

TEST_F(ModelClientTest, AddressOrKeyThatCannotGoOutFailsAtOnceWithoutAByteSent) {
  struct Case {
    std::string url;
    std::string key;
    std::string reason;
  };
  const std::string port = std::to_string(server_.port());
  const std::string bare = "127.0.0.1:" + port + "/v1/chat/completions";
  const Case cases[] = {
      {"", "sk", "API 地址为空，请在设置中填写以 http:// 或 https:// 开头的完整地址"},
      {bare, "sk", "API 地址缺少 http:// 或 https:// 开头，请求未发送: '" + bare + "'"},
      {"localhost:" + port + "/v1", "sk",
       "API 地址缺少 http:// 或 https:// 开头，请求未发送: 'localhost:" + port + "/v1'"},
      {"ftp://127.0.0.1:" + port + "/", "sk",
       "API 地址的协议 'ftp' 不受支持，只能使用 http:// 或 https://: 'ftp://127.0.0.1:" + port + "/'"},
      {"http://", "sk", "API 地址格式无效，请求未发送: 'http://'"},
      {server_.url(), "sk\r\nX-Injected: 1",
       "API 密钥含有回车、换行或空字符，无法放入请求头，请在设置中重新填写"},
      {server_.url(), "sk\n", "API 密钥含有回车、换行或空字符，无法放入请求头，请在设置中重新填写"},
      {server_.url(), std::string("sk\0x", 4),
       "API 密钥含有回车、换行或空字符，无法放入请求头，请在设置中重新填写"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    log_.clear();
    ModelClient client({c.key, c.url, "m"}, log_.callback(), abort_token_, ModelClientOptions{});
    try {
      client.send_request(kHistory, kTools);
      ADD_FAILURE() << "no error";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.what(), c.reason);
    }
    EXPECT_EQ(log_.entries(), with_reset({{"❌ API 请求失败: " + c.reason, "ERROR"}}));
  }
  EXPECT_EQ(server_.connection_count(), 0U);
}

TEST_F(ModelClientTest, RepliesNestedTooDeepFailCleanly) {
  // About 120 KB of brackets: copying or printing it recursively would overflow the stack.
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  struct Case {
    const char* name;
    Reply reply;
    bool stream;
  };
  Case cases[] = {
      {"message",
       Reply::raw(200,
                  R"({"choices":[{"message":{"role":"assistant","content":"x","extra":)" + deep + "}}]}"),
       false},
      {"tool call arguments given as an object",
       Reply::raw(200, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c",)"
                       R"("type":"function","function":{"name":"greet","arguments":{"a":)" +
                           deep + "}}}]}}]}"),
       false},
      {"error object of a stream",
       Reply::sse_raw({testing::sse_event(testing::stream_chunk({{"content", "a"}})),
                       "data: {\"error\":{\"message\":" + deep + "}}\n\n"}),
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_of_failed_request(std::move(c.reply), c.stream),
              with_reset({{"❌ API 请求失败: 响应的 JSON 嵌套超过 1000 层", "ERROR"}}));
  }
}

TEST_F(ModelClientTest, RepliesNestedUpToTheLimitSurviveEveryWalk) {
  // Four levels lead to the member; with it the reply nests exactly 1000 deep.
  const std::string nested = std::string(996, '[') + std::string(996, ']');
  server_.enqueue(Reply::raw(
      200, R"({"choices":[{"message":{"role":"assistant","content":"x","extra":)" + nested + "}}]}"));
  ModelClient client = make_client();
  const Json message = client.send_request(kHistory, kTools);
  // The walks the engine makes over a message: display form, log excerpt, the next request's body.
  EXPECT_EQ(to_json_text(message["extra"]), nested);
  EXPECT_EQ(python_repr(message["extra"]), nested);
  EXPECT_FALSE(to_pretty_json(message).empty());
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ModelClientTest, RepliesLargerThan64MiBFailInsteadOfGrowing) {
  constexpr std::size_t kMiB = 1 << 20;
  // 65 writes of 1 MiB made while sending, each the given line or the start of one long line.
  const auto generated = [](std::string first, std::string line) {
    auto written = std::make_shared<std::size_t>(0);
    return Reply::sse_generator([=]() -> std::optional<std::string> {
      if (*written == 65) return std::nullopt;
      std::string write = *written == 0 ? first : line;
      write.resize(kMiB - (line.empty() ? 0 : 1), 'x');
      if (!line.empty()) write += '\n';
      ++*written;
      return write;
    });
  };
  struct Case {
    const char* name;
    Reply reply;
    bool stream;
  };
  Case cases[] = {
      {"whole answer", generated(R"({"choices":[{"message":{"content":")", ""), false},
      {"one stream line", generated("data: ", ""), true},
      {"stream of many lines", generated(": ", ": "), true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_of_failed_request(std::move(c.reply), c.stream),
              with_reset({{"❌ API 请求失败: 响应超过 64 MiB，已停止读取: " + server_.url(), "ERROR"}}));
  }
}

TEST_F(ModelClientTest, AnswerOfTensOfMebibytesArrivesWhole) {
  const std::string content(30 * 1024 * 1024, 'x');
  server_.enqueue(Reply::text(content));
  ModelClient client = make_client();
  EXPECT_EQ(client.send_request(kHistory, kTools)["content"].get_ref<const std::string&>().size(),
            content.size());
}

TEST_F(ModelClientTest, SilenceLongerThanTheReadTimeOutIsATimeOut) {
  for (int i = 0; i < 4; ++i) server_.enqueue(Reply::text("late").delay_headers(3s));
  ModelClientOptions options = fast_options();
  options.read_timeout = 300ms;
  ModelClient client = make_client(options);
  try {
    client.send_request(kHistory, kTools);
    FAIL() << "no error";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), RequestError::Kind::kTimeout);
    const auto entries = log_.entries();
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(entries[0], (LogEntry{error.what(), "ERROR"}));
    EXPECT_TRUE(entries[0].message.starts_with("❌ API 请求超时: "));
    EXPECT_EQ(entries[1], (LogEntry{"💡 提示: 网络连接可能不稳定，请检查网络或稍后重试", "INFO"}));
  }
  EXPECT_EQ(server_.requests().size(), 4U);
}

class StreamTest : public ModelClientTest {
 protected:
  Json stream(ModelClient& client) {
    return client.send_request(kHistory, kTools, false, true,
                               [this](const std::string& piece) { pieces_.push_back(piece); });
  }
  std::vector<std::string> pieces_;
};

TEST_F(StreamTest, RecordedStreamOfARealServerIsReadWhole) {
  const std::string body = read_fixture("stream-with-usage.sse");
  std::string expected;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("data: {")) continue;
    const Json chunk = Json::parse(line.substr(6));
    if (!chunk["choices"].empty() && chunk["choices"][0]["delta"].contains("content") &&
        chunk["choices"][0]["delta"]["content"].is_string()) {
      expected += chunk["choices"][0]["delta"]["content"].get<std::string>();
    }
  }
  // Cut the body at odd places so lines and characters arrive split across reads.
  std::vector<std::string> writes;
  for (std::size_t pos = 0; pos < body.size(); pos += 997) writes.push_back(body.substr(pos, 997));
  server_.enqueue(Reply::sse_raw(writes).write_pause(1ms));
  ModelClient client = make_client();
  const Json message = stream(client);
  EXPECT_EQ(message, (Json{{"role", "assistant"}, {"content", expected}}));
  std::string joined;
  for (const std::string& piece : pieces_) joined += piece;
  EXPECT_EQ(joined, expected);
}

TEST_F(StreamTest, ErrorObjectInsideTheStreamFailsTheRequest) {
  server_.enqueue(Reply::sse_raw({read_fixture("stream-ending-in-error.sse")}));
  ModelClient client = make_client();
  EXPECT_THROW(stream(client), RequestError);
  EXPECT_FALSE(pieces_.empty());
  EXPECT_EQ(
      log_.entries(),
      with_reset(
          {{"❌ API 请求失败: The model produced output that does not match the expected peg-native format",
            "ERROR"}}));
}

TEST_F(StreamTest, LinesOfEveryShape) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string content;
    std::vector<std::string> pieces;
  };
  const auto event = [](const std::string& content) {
    return testing::sse_event(testing::stream_chunk({{"content", content}}));
  };
  const Case cases[] = {
      {"done first", {"data: [DONE]\n\n", event("late")}, "", {}},
      {"ignored lines",
       {": comment\n", "data:" + event("x").substr(6), "\n", "data: {broken\n", event("y")},
       "y",
       {"y"}},
      {"crlf split across reads",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r", "\n\r\n", event("b")},
       "ab",
       {"a", "b"}},
      {"lone cr line ends",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\rdata: [DONE]\r"},
       "a",
       {"a"}},
      {"character split across reads",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"\xE4\xBD", "\xA0\"}}]}\n\n"},
       "你",
       {"你"}},
      {"no final line end", {"data: {\"choices\":[{\"delta\":{\"content\":\"end\"}}]}"}, "end", {"end"}},
      {"dsml tag split across pieces",
       {event("a<｜DSML｜inv"), event("oke>b")},
       "ab",
       {"a<｜DSML｜inv", "oke>b"}},
      {"empty piece still reaches the callback", {event(""), event("z")}, "z", {"", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pieces_.clear();
    server_.enqueue(Reply::sse_raw(c.writes).write_pause(5ms));
    ModelClient client = make_client();
    EXPECT_EQ(stream(client)["content"], c.content);
    EXPECT_EQ(pieces_, c.pieces);
  }
}

TEST_F(StreamTest, AbortAfterThreePiecesKeepsThemAndMarksTheAnswer) {
  server_.enqueue(Reply::sse_pieces({"a", "b", "c", "d", "e"}).write_pause(5ms));
  ModelClient client = make_client();
  const Json message = client.send_request(kHistory, kTools, false, true, [&](const std::string& piece) {
    pieces_.push_back(piece);
    if (pieces_.size() == 3) abort_token_.cancel();
  });
  EXPECT_EQ(message["content"], "abc\n\n[已中断]");
  EXPECT_EQ(pieces_, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StreamTest, ConnectionLostMidStreamIsAConnectionErrorAndNotRetried) {
  server_.enqueue(
      Reply::sse_raw({testing::sse_event(testing::stream_chunk({{"content", "part"}}))}).then_drop());
  server_.enqueue(Reply::sse_pieces({"should not be asked"}));
  ModelClient client = make_client();
  EXPECT_THROW(stream(client), RequestError);
  EXPECT_EQ(pieces_, (std::vector<std::string>{"part"}));
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_TRUE(log_.entries().front().message.starts_with("❌ API 连接错误: "));
}

TEST(CleanDsmlTagsTest, RemovesBothBarStylesAndLeavesOtherValues) {
  struct Case {
    Json in;
    Json out;
  };
  const Case cases[] = {
      {"<｜DSML｜function_calls a=\"1\">abc</｜DSML｜function_calls>", "abc"},
      {"<|DSML|invoke name=\"x\">abc</|DSML|invoke>", "abc"},
      {"x<｜DSML｜multi\nline>y", "xy"},
      {"no markup <b>", "no markup <b>"},
      {"<｜DSML｜unclosed", "<｜DSML｜unclosed"},
      {nullptr, nullptr},
      {42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(ModelClient::_clean_dsml_tags(c.in), c.out);
  }
}

}  // namespace
}  // namespace quorvel
