#include "core/platform/http_session.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "support/scripted_chat_server.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

class HttpSessionTest : public ::testing::Test {
 protected:
  HttpResponse post(HttpSession& session, const BodySink& sink = {}) {
    return session.post(server_.url(), {{"Content-Type", "application/json"}}, R"({"q": 1})", 5s, never_,
                        sink);
  }

  static RetryPolicy fast_retry(int total = 3) {
    RetryPolicy retry;
    retry.total = total;
    retry.backoff_factor = 0.001;
    return retry;
  }

  testing::ScriptedChatServer server_;
  const CancellationToken never_;
};

TEST_F(HttpSessionTest, ABusyOrFailingServerIsAskedAgainAndOtherStatusesAreTheAnswer) {
  struct Case {
    int status;
    bool retried;
  };
  const Case cases[] = {{429, true},  {500, true},  {502, true},  {503, true}, {504, true},
                        {400, false}, {401, false}, {404, false}, {501, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    testing::ScriptedChatServer server;
    server.enqueue(Reply::status(c.status));
    server.enqueue(Reply::raw(200, "fine"));
    HttpSession session(fast_retry(), 5s);
    const HttpResponse response = session.post(server.url(), {}, "{}", 5s, never_);
    EXPECT_EQ(response.status, c.retried ? 200 : c.status);
    EXPECT_EQ(server.requests().size(), c.retried ? 2U : 1U);
  }
}

TEST_F(HttpSessionTest, RetriesEndWithTheLastAnswerAndALongRetryAfterIsNotWaitedFor) {
  for (int i = 0; i < 3; ++i) server_.enqueue(Reply::status(503));
  HttpSession two_retries(fast_retry(2), 5s);
  const HttpResponse last = post(two_retries);
  EXPECT_EQ(last.status, 503);
  EXPECT_EQ(server_.requests().size(), 3U);
  EXPECT_EQ(http_status_message(last), "503 Server Error: Service Unavailable for url: " + server_.url());

  // An hour's Retry-After makes the status final: the user sees the answer, not a frozen turn.
  server_.enqueue(Reply::status(429, {{"Retry-After", "3600"}}));
  HttpSession session(fast_retry(), 5s);
  EXPECT_EQ(post(session).status, 429);
  EXPECT_EQ(server_.requests().size(), 4U);
}

TEST_F(HttpSessionTest, ASuccessfulBodyGoesToTheSinkAnErrorBodyIsKeptAndTheSinkMayStop) {
  HttpSession session(fast_retry(0), 5s);
  server_.enqueue(Reply::sse_raw({"data: a\n\n", "data: b\n\n"}));
  std::string streamed;
  const HttpResponse success = post(session, [&](std::string_view bytes) {
    streamed.append(bytes);
    return true;
  });
  EXPECT_EQ(success.status, 200);
  EXPECT_EQ(streamed, "data: a\n\ndata: b\n\n");
  EXPECT_TRUE(success.body.empty());

  server_.enqueue(Reply::raw(400, R"({"error": "bad"})"));
  streamed.clear();
  const HttpResponse refused = post(session, [&](std::string_view bytes) {
    streamed.append(bytes);
    return true;
  });
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error": "bad"})");
  EXPECT_TRUE(streamed.empty());

  // Stopping after the first piece is no failure.
  server_.enqueue(Reply::sse_raw({"data: a\n\n", "data: b\n\n", "data: c\n\n"}));
  int pieces = 0;
  EXPECT_EQ(post(session, [&](std::string_view) { return ++pieces < 1; }).status, 200);
  EXPECT_EQ(pieces, 1);
}

TEST_F(HttpSessionTest, RequestsShareOneConnectionAndALostOneBeforeAnyAnswerIsTriedAgain) {
  HttpSession session(fast_retry(), 5s);
  server_.enqueue(Reply::raw(200, "one"));
  server_.enqueue(Reply::raw(200, "two"));
  EXPECT_EQ(post(session).body, "one");
  EXPECT_EQ(post(session).body, "two");
  EXPECT_EQ(server_.connection_count(), 1U);

  testing::ScriptedChatServer flaky;
  flaky.enqueue(Reply::drop());
  flaky.enqueue(Reply::raw(200, "after the drop"));
  EXPECT_EQ(session.post(flaky.url(), {}, "{}", 5s, never_).body, "after the drop");
  EXPECT_EQ(flaky.requests().size(), 2U);
}

TEST_F(HttpSessionTest, AnAbortEndsTheWaitBeforeARetryAtOnce) {
  server_.enqueue(Reply::status(503, {{"Retry-After", "50"}}));
  HttpSession session(fast_retry(), 5s);
  const CancellationToken token;
  auto attempt = std::async(std::launch::async, [&] { session.post(server_.url(), {}, "{}", 5s, token); });
  while (server_.requests().empty()) std::this_thread::sleep_for(5ms);
  token.cancel();
  EXPECT_THROW(attempt.get(), RequestCancelled);
  EXPECT_EQ(server_.requests().size(), 1U);
}

}  // namespace
}  // namespace quorvel
