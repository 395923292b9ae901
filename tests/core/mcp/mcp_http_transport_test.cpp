/*
 * Tests the HTTP transport for MCP from outside: JSON-RPC messages go in through send, and what
 * comes back, or the loss of the connection, reaches handlers that an Inbox records and lets the
 * test wait for. A session runs start, open_session, further sends and close. The first group
 * shares one real server; the second writes its own answers through FakeMcpServer, with
 * answer_lifecycle taking care of the handshake. Both recorders lock, because requests and
 * messages can arrive on other threads than the test's.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/mcp/mcp_transport.h"
#include "core/util/ascii.h"
#include "support/everything_http_server.h"
#include "support/waitable_log.h"

namespace quorvel::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Offered in initialize, given back by the fake server, and expected in the version header of the
// requests that follow.
constexpr const char* kVersion = "2025-11-25";

// Answers are matched by id alone, so a test must not use an id twice in one session.
Json request(int id, const std::string& method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Having no id is what makes it a notification: no answer will come, so there is nothing to wait
// for after sending one.
Json notification(const std::string& method) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}};
}

Json initialize_request(int id) {
  return request(id, "initialize",
                 Json{{"protocolVersion", kVersion},
                      {"capabilities", Json::object()},
                      {"clientInfo", Json{{"name", "quorvel-test"}, {"version", "0.1"}}}});
}

Json answer(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// A server may number its own requests as it likes, so {"id": 2, "method": "ping"} must not pass
// for the answer to request 2. Error answers do match; callers that need success look for
// "result".
bool is_answer_to(const Json& message, int id) {
  return !message.contains("method") && message.contains("id") && message["id"] == id;
}

// What the transport hands on, kept for the test to wait on.
class Inbox {
 public:
  // The handler keeps a pointer to this Inbox, so the Inbox must outlive the transport. The tests
  // declare it first for that reason.
  McpTransport::MessageHandler messages() {
    return [this](Json message) {
      const std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      changed_.notify_all();
    };
  }
  McpTransport::ClosedHandler closed() {
    return [this](const std::string& reason) {
      const std::lock_guard lock(mutex_);
      closed_.push_back(reason);
      changed_.notify_all();
    };
  }

  // Looks through everything received so far before it sleeps, so a message that came before the
  // call counts too. Nothing is removed: the same message can be found again. A limit of zero
  // makes it a plain check of what is there now. The predicate runs with the mutex held and must
  // not call back into the Inbox.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& wanted,
                               milliseconds limit = seconds(30)) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, limit, [&] {
      const auto it = std::find_if(messages_.begin(), messages_.end(), wanted);
      // Copied while the lock is held, since a later push_back may move the vector's elements. On
      // a time-out found stays empty.
      if (it != messages_.end()) found = *it;
      return found.has_value();
    });
    return found;
  }
  std::optional<Json> answer(int id) {
    return wait_for([id](const Json& message) { return is_answer_to(message, id); });
  }
  // An empty result means no loss was reported within the limit, so a limit of zero serves to
  // check that none has been so far.
  std::vector<std::string> wait_closed(milliseconds limit = seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !closed_.empty(); });
    return closed_;
  }
  // Returns a copy, so the test can walk through it while more messages arrive.
  std::vector<Json> all() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> messages_;
  std::vector<std::string> closed_;
};

// Runs initialize and notifications/initialized the way a client does.
void open_session(McpTransport& transport, Inbox& inbox) {
  // A failed ASSERT here leaves this helper but not the test that called it; the test then goes on
  // to its own checks.
  transport.send(initialize_request(1));
  const std::optional<Json> initialized = inbox.answer(1);
  ASSERT_TRUE(initialized.has_value());
  ASSERT_TRUE(initialized->contains("result")) << initialized->dump();
  // Has to come after the answer, which names the version agreed on, and before the next send,
  // which must already carry it in a header.
  transport.set_protocol_version((*initialized)["result"]["protocolVersion"].get<std::string>());
  transport.send(notification("notifications/initialized"));
}

// ---- against the real server ----

class McpHttpEverythingTest : public ::testing::Test {
 protected:
  // One server process serves the whole suite. Its output therefore adds up over the tests, while
  // each test opens a session of its own.
  static void SetUpTestSuite() { server_ = std::make_unique<EverythingHttpServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<EverythingHttpServer> server_;
};

std::unique_ptr<EverythingHttpServer> McpHttpEverythingTest::server_;

TEST_F(McpHttpEverythingTest, RunsASessionFromInitializeToDelete) {
  Inbox inbox;
  auto transport = make_http_transport(server_->config());
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);

  // The server adds tools once it knows the client, and says so on its own stream.
  EXPECT_TRUE(inbox.wait_for(
      [](const Json& m) { return m.value("method", "") == "notifications/tools/list_changed"; }));

  // The server refuses requests without the session it handed out, so answers prove it is kept.
  transport->send(request(2, "tools/list"));
  const std::optional<Json> tools = inbox.answer(2);
  ASSERT_TRUE(tools.has_value());
  const Json& listed = (*tools)["result"]["tools"];
  EXPECT_TRUE(
      std::any_of(listed.begin(), listed.end(), [](const Json& tool) { return tool["name"] == "echo"; }));

  // Chinese text, an emoji, quotes and a line break: the echo comes back equal if UTF-8 and JSON
  // escaping survive both directions.
  const std::string text = "你好，MCP 世界 🌏 \"引号\"\n第二行";
  transport->send(request(3, "tools/call", Json{{"name", "echo"}, {"arguments", Json{{"message", text}}}}));
  const std::optional<Json> echoed = inbox.answer(3);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ((*echoed)["result"]["content"][0]["text"], "Echo: " + text);

  transport->close();
  // The server writes this line in its own time, so it is polled for instead of being expected the
  // moment close returns.
  EXPECT_TRUE(eventually(
      [&] { return server_->output().find("Received session termination request") != std::string::npos; },
      seconds(10)))
      << server_->output();
  // A close the client asked for is not a loss, so the closed handler must stay quiet; sending
  // afterwards throws.
  EXPECT_TRUE(inbox.wait_closed(milliseconds(0)).empty());
  EXPECT_THROW(transport->send(request(4, "ping")), McpError);
}

TEST_F(McpHttpEverythingTest, StreamsProgressWhileOtherCallsGoOn) {
  Inbox inbox;
  auto transport = make_http_transport(server_->config());
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);

  // Two seconds in four steps leave room between progress messages for another call to be
  // answered. The token comes back in each of them, which ties them to this call.
  transport->send(request(2, "tools/call",
                          Json{{"name", "trigger-long-running-operation"},
                               {"arguments", Json{{"duration", 2}, {"steps", 4}}},
                               {"_meta", Json{{"progressToken", "long"}}}}));
  // The first progress message shows the call is streaming; the echo sent before that would prove
  // nothing about calls side by side.
  ASSERT_TRUE(
      inbox.wait_for([](const Json& m) { return m.value("method", "") == "notifications/progress"; }));
  transport->send(request(3, "tools/call", Json{{"name", "echo"}, {"arguments", Json{{"message", "插队"}}}}));
  ASSERT_TRUE(inbox.answer(2).has_value());

  // Boils the traffic down to labels in order of arrival, such as "progress 1", "answer 3",
  // "progress 2", and so on to "progress 4", "answer 2".
  std::vector<std::string> order;
  for (const Json& message : inbox.all()) {
    if (message.value("method", "") == "notifications/progress") {
      EXPECT_EQ(message["params"]["progressToken"], "long");
      order.push_back("progress " + to_json_text(message["params"]["progress"]));
    } else if (is_answer_to(message, 2) || is_answer_to(message, 3)) {
      order.push_back("answer " + to_json_text(message["id"]));
    }
  }
  // The echo sent while the long call streamed is answered before it, not after.
  const std::vector<std::string> expected_end = {"progress 4", "answer 2"};
  // Four progress messages and two answers make six. Being an ASSERT, it also guards the iterator
  // arithmetic below against a short list.
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(order.front(), "progress 1");
  // Were the echo's answer absent, find would give end(), which is not before end() - 2, so that
  // case fails as well.
  EXPECT_TRUE(std::find(order.begin(), order.end(), "answer 3") < order.end() - 2)
      << ::testing::PrintToString(order);
  EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()), expected_end);
}

TEST_F(McpHttpEverythingTest, ClosingEndsAStreamingCallAtOnce) {
  Inbox inbox;
  auto transport = make_http_transport(server_->config());
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);
  // Sixty steps in sixty seconds bring the first progress early and the answer a minute later, so
  // close meets a call in mid-stream.
  transport->send(request(2, "tools/call",
                          Json{{"name", "trigger-long-running-operation"},
                               {"arguments", Json{{"duration", 60}, {"steps", 60}}},
                               {"_meta", Json{{"progressToken", 7}}}}));
  ASSERT_TRUE(
      inbox.wait_for([](const Json& m) { return m.value("method", "") == "notifications/progress"; }));

  // Asked to end within about 100 ms; the bound leaves room for a loaded machine.
  const auto before = std::chrono::steady_clock::now();
  transport->close();
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(1000));
  // The call cut off gets no answer at all, not even an error, since is_answer_to would match that
  // too.
  EXPECT_FALSE(inbox.wait_for([](const Json& m) { return is_answer_to(m, 2); }, milliseconds(0)));
  EXPECT_TRUE(inbox.wait_closed(milliseconds(0)).empty());
}

// ---- against a server of the test's own, for what the real one never does ----

struct SeenRequest {
  // The HTTP method, such as POST; the JSON-RPC method is inside the message and is read with
  // method_in.
  std::string method;
  std::map<std::string, std::string> headers;  // names in lower case
  Json message;                                // the JSON-RPC message posted; null otherwise
};

// An MCP endpoint on loopback whose answers the test writes; it keeps every request it got.
class FakeMcpServer {
 public:
  using Responder = std::function<void(const SeenRequest&, httplib::Response&)>;

  // The responder is called on the server's worker threads, possibly on several at once, so state
  // it shares needs its own protection.
  explicit FakeMcpServer(Responder responder) : responder_(std::move(responder)) {
    const auto handle = [this](const httplib::Request& in, httplib::Response& out) {
      // Parsing without exceptions turns an empty GET or DELETE body into a discarded value. Made
      // null, it can be asked for members like any other message and simply has none.
      SeenRequest seen{in.method, {}, Json::parse(in.body, nullptr, false)};
      if (seen.message.is_discarded()) seen.message = nullptr;
      for (const auto& [name, value] : in.headers) seen.headers[ascii_lower(name)] = value;
      {
        // Recorded before the responder runs, so a request is in seen() by the time its answer
        // reaches the client. The lock ends here so that a slow responder does not block seen().
        const std::lock_guard lock(mutex_);
        seen_.push_back(seen);
      }
      responder_(seen, out);
    };
    server_.Post("/mcp", handle);
    server_.Get("/mcp", handle);
    server_.Delete("/mcp", handle);
    // The system picks a free port, so servers of several tests can run side by side. It is known
    // before the thread starts, and url() can rely on it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor waits until the server runs, so a test can send at once and the destructor's
    // stop meets a running server.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeMcpServer() {
    // Makes listen_after_bind return; without it the join would wait for ever.
    server_.stop();
    thread_.join();
  }

  McpServerConfig config() const {
    McpServerConfig config;
    config.name = "fake-http";
    config.transport = McpServerConfig::Transport::kHttp;
    config.url = url();
    return config;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  std::vector<SeenRequest> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  Responder responder_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

void send_json(httplib::Response& out, const Json& body) {
  out.set_content(to_json_text(body), "application/json");
}

// An event stream written one piece per HTTP chunk; `drop` ends the connection without finishing it.
void send_events(httplib::Response& out, std::vector<std::string> pieces, bool drop = false) {
  // The provider is called after the handler has returned, so it holds its own copy of the pieces.
  // done writes the closing chunk; returning false breaks off without it, which the client sees as
  // a broken connection and not as an end.
  out.set_chunked_content_provider("text/event-stream", [pieces, drop](std::size_t, httplib::DataSink& sink) {
    for (const std::string& piece : pieces) sink.write(piece.data(), piece.size());
    if (drop) return false;
    sink.done();
    return true;
  });
}

std::string method_in(const SeenRequest& seen) {
  // Requests without a JSON body give an empty name, which is why the order lists below contain
  // entries such as "GET ".
  return seen.message.is_object() ? seen.message.value("method", "") : "";
}

// Answers initialize with a session, takes notifications, offers no stream of its own.
bool answer_lifecycle(const SeenRequest& seen, httplib::Response& out) {
  // 405 tells the client that there is no stream to listen on and that it cannot end the session
  // itself. A test that wants either must handle it before calling this.
  if (seen.method == "GET" || seen.method == "DELETE") {
    out.status = 405;
    return true;
  }
  if (method_in(seen) == "initialize") {
    // The client has to repeat this id in its later requests.
    out.set_header("Mcp-Session-Id", "session-1");
    send_json(out, answer(seen.message["id"], Json{{"protocolVersion", kVersion}}));
    return true;
  }
  if (!seen.message.contains("id")) {
    out.status = 202;
    return true;
  }
  // False leaves the answer to the caller: what is left is a request with an id that is not
  // initialize.
  return false;
}

// Names are stored in lower case and must be asked for that way. "(none)" tells an absent header
// from an empty one.
std::string header_of(const SeenRequest& seen, const std::string& name) {
  const auto found = seen.headers.find(name);
  return found != seen.headers.end() ? found->second : "(none)";
}

TEST(McpHttpTransportTest, SendsItsHeadersInOrderAndTakesJsonAnswers) {
  FakeMcpServer server([](const SeenRequest& seen, httplib::Response& out) {
    // Stands before answer_lifecycle, which would refuse the DELETE with 405.
    if (seen.method == "DELETE") return;  // 200: the session is gone
    if (answer_lifecycle(seen, out)) return;
    // A batch of one, which servers may send.
    send_json(out, Json::array({answer(seen.message["id"], Json{{"tools", Json::array()}})}));
  });
  McpServerConfig config = server.config();
  // The configured Accept clashes with what the protocol needs; the checks below expect the
  // transport's own value to win on both POST and GET.
  config.headers = {{"Authorization", "Bearer s3cret"}, {"X-Team", "quorvel"}, {"Accept", "text/html"}};
  Inbox inbox;
  auto transport = make_http_transport(config);
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);
  transport->send(request(2, "tools/list"));
  ASSERT_TRUE(inbox.answer(2).has_value());
  transport->close();

  const std::vector<SeenRequest> seen = server.seen();
  std::vector<std::string> order;
  for (const SeenRequest& one : seen) order.push_back(one.method + " " + method_in(one));
  // The server's own stream is opened, and refused, before notifications/initialized goes out.
  EXPECT_EQ(order, (std::vector<std::string>{"POST initialize", "GET ", "POST notifications/initialized",
                                             "POST tools/list", "DELETE "}));
  for (const SeenRequest& one : seen) {
    SCOPED_TRACE(one.method + " " + method_in(one));
    EXPECT_EQ(header_of(one, "authorization"), "Bearer s3cret");
    EXPECT_EQ(header_of(one, "x-team"), "quorvel");
    // Session and version are first learnt from the initialize answer, so that request carries
    // neither, while all later ones carry both, the GET and the DELETE included.
    const bool first = method_in(one) == "initialize";
    EXPECT_EQ(header_of(one, "mcp-session-id"), first ? "(none)" : "session-1");
    EXPECT_EQ(header_of(one, "mcp-protocol-version"), first ? "(none)" : kVersion);
    if (one.method == "POST") {
      EXPECT_EQ(header_of(one, "accept"), "application/json, text/event-stream");
      EXPECT_EQ(header_of(one, "content-type"), "application/json");
    }
  }
  // Index 1 is the GET, as the order check above established.
  EXPECT_EQ(seen[1].headers.at("accept"), "text/event-stream");
  // A 405 for the server's stream is its right, not a fault worth a note.
  EXPECT_EQ(transport->log_tail(), "");
}

TEST(McpHttpTransportTest, ReadsAnEventStreamCutIntoPieces) {
  // Comments, an event with empty data and an event of another type must yield no message. The
  // progress message is split over two data lines with CRLF ends; the parser joins them with a
  // line feed, which is mere white space between JSON members.
  const std::string stream =
      ": a comment\n\n"
      "id: 7\ndata: \n\n"
      "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\r\n"
      "data: \"params\":{\"progressToken\":\"t\",\"progress\":1}}\r\n\r\n"
      "event: ping\ndata: {\"not\":\"for us\"}\n\n"
      "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"text\":\"中文回答 🌏\"}}\n\n";
  FakeMcpServer server([&stream](const SeenRequest& seen, httplib::Response& out) {
    if (answer_lifecycle(seen, out)) return;
    std::vector<std::string> bytes;
    // One byte per chunk cuts through every line end and character: "中" alone is three bytes in
    // UTF-8 and so arrives in three chunks. Decoding a chunk by itself would spoil it.
    for (const char c : stream) bytes.emplace_back(1, c);
    send_events(out, bytes);
  });
  Inbox inbox;
  auto transport = make_http_transport(server.config());
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);
  transport->send(request(2, "tools/call"));
  ASSERT_TRUE(inbox.answer(2).has_value());

  const std::vector<Json> messages = inbox.all();
  // The initialize answer, the progress message and the answer to request 2; anything more would
  // mean an ignored event got through.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], Json::parse(R"({"jsonrpc":"2.0","method":"notifications/progress",
                                         "params":{"progressToken":"t","progress":1}})"));
  EXPECT_EQ(messages[2]["result"]["text"], "中文回答 🌏");
}

TEST(McpHttpTransportTest, ResumesAStreamThatEndedBeforeItsAnswer) {
  FakeMcpServer server([](const SeenRequest& seen, httplib::Response& out) {
    // Checked before answer_lifecycle, which refuses a GET. The header marks the GET that resumes
    // a stream, while the one opened with the session has none and still gets its 405.
    if (seen.method == "GET" && seen.headers.contains("last-event-id")) {
      send_events(out, {"id: e2\ndata: " + to_json_text(answer(2, Json{{"done", true}})) + "\n\n"});
      return;
    }
    if (answer_lifecycle(seen, out)) return;
    // Gives the client an id to resume from and then ends without an answer. The retry value is in
    // milliseconds, so the client comes back after 10 ms and the test stays quick.
    send_events(out, {"id: e1\nretry: 10\ndata: \n\n"});
  });
  Inbox inbox;
  auto transport = make_http_transport(server.config());
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);
  transport->send(request(2, "tools/call"));
  const std::optional<Json> answered = inbox.answer(2);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ((*answered)["result"]["done"], true);
  const std::vector<SeenRequest> seen = server.seen();
  // The responder resumes for any id, so that the client sent back "e1", the last one it saw, is
  // proved here.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SeenRequest& one) {
    return one.method == "GET" && header_of(one, "last-event-id") == "e1";
  }));
}

TEST(McpHttpTransportTest, AnAnswerTheServerCannotGiveFailsThatCallOnly) {
  struct Case {
    const char* name;
    // Writes the faulty answer to tools/call; the handshake and the ping are answered properly.
    std::function<void(httplib::Response&)> fault;
    std::string message;
  };
  // The expected texts are complete. In the first case the body's outer white space is trimmed
  // before it is put after the status. The last stream carries no event id, so there is nothing to
  // resume from and the call fails, unlike the stream in the test above.
  const Case cases[] = {
      {"500 with text",
       [](httplib::Response& out) {
         out.status = 500;
         out.set_content("  数据库连不上\n", "text/plain");
       },
       "MCP 服务器无法处理请求：HTTP 500 Internal Server Error：数据库连不上"},
      {"400 with a JSON-RPC error",
       [](httplib::Response& out) {
         // This error has no id, so the transport has to supply the 2 of the failed request;
         // otherwise the inbox would not find it as an answer.
         out.status = 400;
         send_json(out, Json{{"jsonrpc", "2.0"},
                             {"error", Json{{"code", -32000}, {"message", "Bad Request: no"}}}});
       },
       "MCP 服务器无法处理请求：HTTP 400 Bad Request：Bad Request: no"},
      {"an answer of another type",
       [](httplib::Response& out) { out.set_content("<html></html>", "text/html; charset=utf-8"); },
       "MCP 服务器无法处理请求：MCP 服务器的回答类型不受支持：text/html; charset=utf-8"},
      {"JSON that is not",
       [](httplib::Response& out) { out.set_content("{\"jsonrpc\":", "application/json"); },
       "MCP 服务器无法处理请求：MCP 服务器的回答不是有效的 JSON"},
      {"a stream ending without the answer",
       [](httplib::Response& out) { send_events(out, {": nothing\n\n"}); },
       "MCP 服务器没有回答就结束了响应流"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a server and transport of its own, so one fault cannot colour the next. The
    // server ends with the loop body, before the case it refers to changes.
    FakeMcpServer server([&c](const SeenRequest& seen, httplib::Response& out) {
      if (answer_lifecycle(seen, out)) return;
      if (method_in(seen) == "ping") {
        send_json(out, answer(seen.message["id"], Json::object()));
        return;
      }
      c.fault(out);
    });
    Inbox inbox;
    auto transport = make_http_transport(server.config());
    transport->start(inbox.messages(), inbox.closed());
    open_session(*transport, inbox);
    transport->send(request(2, "tools/call"));
    const std::optional<Json> failed = inbox.answer(2);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ((*failed)["error"]["message"], c.message);
    // The code is the same in all cases, whatever the HTTP status was.
    EXPECT_EQ((*failed)["error"]["code"], -32000);
    // A good answer on the same transport shows that the fault cost one call and not the
    // connection.
    transport->send(request(3, "ping"));
    const std::optional<Json> pong = inbox.answer(3);
    ASSERT_TRUE(pong.has_value());
    EXPECT_TRUE(pong->contains("result"));
    EXPECT_TRUE(inbox.wait_closed(milliseconds(0)).empty());
  }
}

TEST(McpHttpTransportTest, AnExpiredSessionLosesTheConnection) {
  FakeMcpServer server([](const SeenRequest& seen, httplib::Response& out) {
    if (answer_lifecycle(seen, out)) return;
    // The handshake succeeds and the next request with an id finds its session gone, so the 404
    // comes in mid-session.
    out.status = 404;
  });
  Inbox inbox;
  auto transport = make_http_transport(server.config());
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);
  transport->send(request(2, "tools/list"));
  const std::string expired = "MCP 服务器的会话已失效（HTTP 404），需要重新连接";
  // Exactly one reason: the loss must not be reported twice.
  EXPECT_EQ(inbox.wait_closed(), std::vector<std::string>{expired});
  // Written out instead of EXPECT_THROW because the text matters: a later send repeats the reason
  // for the loss.
  try {
    transport->send(request(3, "tools/list"));
    ADD_FAILURE() << "a send after the loss went through";
  } catch (const McpError& error) {
    EXPECT_EQ(error.what(), expired);
  }
  transport->close();
  // The session is gone on the server already: no goodbye for it.
  const std::vector<SeenRequest> seen = server.seen();
  EXPECT_TRUE(
      std::none_of(seen.begin(), seen.end(), [](const SeenRequest& one) { return one.method == "DELETE"; }));
}

TEST(McpHttpTransportTest, AConnectionDroppedMidStreamLosesTheConnection) {
  FakeMcpServer server([](const SeenRequest& seen, httplib::Response& out) {
    if (answer_lifecycle(seen, out)) return;
    // A complete event, then one cut off inside its JSON, then the drop. A stream that ends
    // properly without an answer fails one call; a broken one takes the whole connection with it.
    send_events(out,
                {"data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n", "data: {\"jsonr"},
                true);
  });
  Inbox inbox;
  auto transport = make_http_transport(server.config());
  transport->start(inbox.messages(), inbox.closed());
  open_session(*transport, inbox);
  transport->send(request(2, "tools/call"));
  const std::vector<std::string> closed = inbox.wait_closed();
  ASSERT_EQ(closed.size(), 1u);
  // The rest of the text depends on the network error, so the start alone is compared.
  EXPECT_TRUE(closed[0].starts_with("与 MCP 服务器 " + server.url() + " 的连接中断：")) << closed[0];
  // What came before the break was handed on.
  EXPECT_TRUE(inbox.wait_for([](const Json& m) { return m.value("method", "") == "notifications/progress"; },
                             milliseconds(0)));
}

TEST(McpHttpTransportTest, AServerThatCannotBeReachedFailsAtStart) {
  // Nothing listens on this port, so connecting to it fails.
  const std::string port = std::to_string(unused_loopback_port());
  struct Case {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string message_start;
  };
  // The last case uses the same dead port but expects the complaint about the header, so headers
  // have to be checked before connecting. Its value holds a line break that would smuggle in a
  // second header line.
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/mcp", {}, "无法连接 MCP 服务器 http://127.0.0.1:" + port + "/mcp："},
      // Passwords and tokens in the address stay out of the message.
      {"http://me:pw@127.0.0.1:" + port + "/mcp?token=t0ken",
       {},
       "无法连接 MCP 服务器 http://127.0.0.1:" + port + "/mcp："},
      {"ftp://127.0.0.1/mcp", {}, "MCP 服务器地址必须以 http:// 或 https:// 开头：ftp://127.0.0.1/mcp"},
      {"http://127.0.0.1:" + port + "/mcp",
       {{"X-Evil", "a\r\nHost: elsewhere"}},
       "MCP 服务器的请求头 X-Evil 无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    McpServerConfig config;
    config.transport = McpServerConfig::Transport::kHttp;
    config.url = c.url;
    config.headers = c.headers;
    Inbox inbox;
    auto transport = make_http_transport(config);
    try {
      transport->start(inbox.messages(), inbox.closed());
      ADD_FAILURE() << "started";
    } catch (const McpError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(c.message_start)) << message;
      EXPECT_EQ(message.find("t0ken"), std::string::npos);
      EXPECT_EQ(message.find("pw"), std::string::npos);
    }
    // After a failed start, a send throws at once instead of waiting for a connection that will
    // not come.
    EXPECT_THROW(transport->send(request(1, "ping")), McpError);
  }
}

}  // namespace
}  // namespace quorvel::testing
