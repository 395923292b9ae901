#include "support/scripted_chat_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {
namespace {

struct Exchange {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string head;
  std::string body;
  std::vector<std::string> reads;  // one element per delivery of body bytes
};

// One easy handle, so consecutive posts reuse its connection as a pooling client would.
class CurlClient {
 public:
  CurlClient() : handle_(curl_easy_init(), &curl_easy_cleanup) {}

  Exchange post(const std::string& url, const std::string& body,
                const std::vector<std::string>& header_lines = {}) {
    Exchange exchange;
    curl_slist* headers = nullptr;
    for (const std::string& line : header_lines) headers = curl_slist_append(headers, line.c_str());
    CURL* curl = handle_.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append_head);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    exchange.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.status);
    curl_slist_free_all(headers);
    return exchange;
  }

 private:
  static std::size_t append_head(char* data, std::size_t size, std::size_t count, void* exchange) {
    static_cast<Exchange*>(exchange)->head.append(data, size * count);
    return size * count;
  }

  static std::size_t append_body(char* data, std::size_t size, std::size_t count, void* exchange) {
    auto* target = static_cast<Exchange*>(exchange);
    target->body.append(data, size * count);
    target->reads.emplace_back(data, size * count);
    return size * count;
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(ScriptedChatServer, AnswersInQueueOrderThen500AndRecordsEveryRequestOnOneConnection) {
  ScriptedChatServer server;
  server.enqueue(Reply::text("first"));
  server.enqueue(Reply::status(429, {{"Retry-After", "1"}}));
  CurlClient client;

  const Exchange first = client.post(server.url(), R"({"n":1})", {"Authorization: Bearer key-1"});
  const Exchange second = client.post(server.url(), R"({"n":2})", {"Authorization: Bearer key-2"});
  const Exchange third = client.post(server.url(), "not json");

  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(Json::parse(first.body)["choices"][0]["message"],
            Json({{"role", "assistant"}, {"content", "first"}}));
  EXPECT_EQ(second.status, 429);
  EXPECT_NE(second.head.find("Retry-After: 1\r\n"), std::string::npos);
  EXPECT_EQ(third.status, 500);
  EXPECT_EQ(Json::parse(third.body)["error"]["message"], "no scripted reply left");

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer key-1");
  EXPECT_EQ(requests[1].json(), Json({{"n", 2}}));
  EXPECT_EQ(requests[2].body, "not json");
  EXPECT_NE(requests[0].remote_port, 0);
  EXPECT_EQ(requests[0].remote_port, requests[2].remote_port);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(ScriptedChatServer, DropClosesWithoutAnyResponseAfterRecordingTheRequest) {
  ScriptedChatServer server;
  server.enqueue(Reply::drop());

  const Exchange exchange = CurlClient().post(server.url(), R"({"model":"m"})");

  EXPECT_EQ(exchange.code, CURLE_GOT_NOTHING);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"model":"m"})");
}

TEST(ScriptedChatServer, RawStreamWritesArriveSeparatelyAndInOrder) {
  // A CRLF and a UTF-8 character (你) split across writes.
  const std::vector<std::string> writes = {"data: {\"a\":\"\xE4", "\xBD\xA0\"}\r", "\n\r\n",
                                           "data: [DONE]\r\n\r\n"};
  ScriptedChatServer server;
  server.enqueue(Reply::sse_raw(writes));

  const Exchange exchange = CurlClient().post(server.url(), "{}");

  EXPECT_EQ(exchange.code, CURLE_OK);
  EXPECT_NE(exchange.head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_EQ(exchange.reads, writes);
}

TEST(ScriptedChatServer, ThenDropLeavesTheStreamUnfinished) {
  ScriptedChatServer server;
  server.enqueue(Reply::sse_pieces({"a", "b"}).then_drop());

  const Exchange exchange = CurlClient().post(server.url(), "{}");

  EXPECT_EQ(exchange.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(occurrences(exchange.body, R"("content":"b")"), 1u);
  EXPECT_EQ(occurrences(exchange.body, "data: [DONE]\n\n"), 1u);
}

TEST(ScriptedChatServer, GeneratedStreamCarriesEveryPieceThenDone) {
  constexpr std::size_t kPieces = 20000;
  ScriptedChatServer server;
  server.enqueue(Reply::sse_generated(kPieces, "字"));

  const Exchange exchange = CurlClient().post(server.url(), "{}");

  EXPECT_EQ(exchange.code, CURLE_OK);
  EXPECT_EQ(occurrences(exchange.body, R"("delta":{"content":"字"})"), kPieces);
  EXPECT_EQ(occurrences(exchange.body, R"("delta":{"role":"assistant","content":null})"), 1u);
  EXPECT_TRUE(exchange.body.ends_with("data: [DONE]\n\n"));
}

TEST(ScriptedChatServer, DestructionEndsAStallMidStream) {
  auto server = std::make_unique<ScriptedChatServer>();
  std::promise<void> first_write_sent;
  server->enqueue(
      Reply::sse_pieces({"a", "b"}).stall_after(1, std::chrono::hours(1)).on_write([&](std::size_t n) {
        if (n == 1) first_write_sent.set_value();
      }));
  std::future<Exchange> exchange =
      std::async(std::launch::async, [url = server->url()] { return CurlClient().post(url, "{}"); });

  first_write_sent.get_future().wait();
  server.reset();

  EXPECT_EQ(exchange.get().code, CURLE_PARTIAL_FILE);
}

}  // namespace
}  // namespace quorvel::testing
