#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp/sse_event_reader.h"
#include "core/platform/curl_handle.h"
#include "core/util/json.h"

namespace quorvel {

// One message, whole JSON body or event, beyond this stops the reading instead of growing memory
// without bound.
inline constexpr std::size_t kMaxMcpHttpMessageBytes = std::size_t{64} << 20;

// One HTTP request to an MCP server run on a curl multi loop, and the messages its answer carries:
// a JSON body (one message or a batch) or a server-sent-event stream of them, read as it arrives.
class McpHttpExchange {
 public:
  enum class Method { kPost, kGet, kDelete };
  struct Request {
    Method method = Method::kPost;
    std::string url;
    std::vector<std::string> header_lines;  // "Name: value"
    std::string body;                       // POST only
  };
  // Each message as soon as it has been read, in order.
  using MessageSink = std::function<void(Json message)>;

  // How the exchange ended; `detail` is a sentence for the user.
  struct End {
    enum class Kind {
      kAnswered,    // a 2xx answer read to its end
      kHttpStatus,  // the server answered with a status outside 2xx
      kBroken,      // no answer, or the connection failed while it came
      kUnreadable,  // an answer of another type, not JSON, or too large
    };
    Kind kind = Kind::kAnswered;
    std::string detail;
  };

  McpHttpExchange(Request request, std::chrono::milliseconds connect_timeout, MessageSink sink);
  ~McpHttpExchange();
  McpHttpExchange(const McpHttpExchange&) = delete;
  McpHttpExchange& operator=(const McpHttpExchange&) = delete;

  // Starts the transfer on `multi`; the destructor takes it off again, which abandons it when still
  // under way. False when libcurl refused it.
  bool attach(CURLM* multi);
  CURL* curl() const { return curl_.get(); }

  // Whether the final status line (not an interim 1xx) has arrived.
  bool has_status() const { return status_ >= 200; }
  long status() const { return status_; }
  // A header of the answer by its lower-case name; empty when absent.
  std::string header(const std::string& name) const;
  const std::string& last_event_id() const { return events_.last_event_id(); }
  std::optional<std::chrono::milliseconds> retry() const { return events_.retry(); }
  // How many messages the answer has carried so far.
  std::size_t message_count() const { return message_count_; }

  // After libcurl reported the transfer done with `code`: reads what is left and says how it ended.
  End finish(CURLcode code);

 private:
  enum class BodyKind { kUndecided, kJson, kEvents, kRefused, kOther };

  bool take_body(std::string_view bytes);
  void decide_body_kind();
  bool take_event(SseEvent event);
  bool deliver(std::string_view json_text);
  std::string status_detail() const;

  Request request_;
  MessageSink sink_;
  CurlHandle curl_;
  CurlHeaderList header_list_;
  CURLM* multi_ = nullptr;
  long status_ = 0;
  std::string reason_;
  std::map<std::string, std::string> headers_;
  BodyKind body_kind_ = BodyKind::kUndecided;
  std::string body_;  // a JSON answer, or the head of any other
  SseEventReader events_;
  std::size_t message_count_ = 0;
  bool read_enough_ = false;    // stopped reading a body whose head is all that is needed
  std::optional<End> failure_;  // set while reading, when the body cannot be taken
};

}  // namespace quorvel
