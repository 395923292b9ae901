#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/mcp/mcp_http_exchange.h"
#include "core/mcp/mcp_transport.h"
#include "core/platform/curl_handle.h"
#include "core/platform/curl_transfer.h"
#include "core/platform/thread_name.h"
#include "core/util/ascii.h"
#include "core/util/cancellation.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{10'000};
// Closing must not hang on a server that does not answer its goodbye.
constexpr milliseconds kGoodbyeLimit{2'000};
// The longest a message waits for the one before it to be taken (see Loop::gate_closed).
constexpr milliseconds kLongestGate{2'000};
constexpr milliseconds kDefaultReconnectDelay{1'000};
constexpr milliseconds kIdleWait{1'000};
// Streams that end without bringing anything are opened again this many times in a row at most.
constexpr int kReconnectAttempts = 3;
constexpr std::size_t kNoteLines = 20;
// The JSON-RPC range for errors an implementation defines: the answer the transport gives in the
// server's stead when the server could not.
constexpr int kTransportErrorCode = -32000;

constexpr const char* kSessionExpired = "MCP 服务器的会话已失效（HTTP 404），需要重新连接";

// Headers the transport sets itself; the same names among the configured headers are left out.
constexpr const char* kProtocolHeaders[] = {"accept", "content-type", "mcp-session-id",
                                            "mcp-protocol-version", "last-event-id"};

// The address as the user may see it: user names, passwords and queries are where tokens hide.
std::string shown_url(const std::string& url) {
  const ParsedUrl parsed = parse_url(url);
  if (!parsed) return url;
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return url;
  std::string shown(text);
  curl_free(text);
  return shown;
}

void check_address(const McpServerConfig& config) {
  const std::string scheme = url_scheme(config.url);
  if (scheme != "http" && scheme != "https") {
    throw McpError("MCP 服务器地址必须以 http:// 或 https:// 开头：" + shown_url(config.url));
  }
  if (!parse_url(config.url)) throw McpError("MCP 服务器地址无效：" + shown_url(config.url));
}

constexpr std::string_view kNotInName(":\r\n\t \0", 6);
constexpr std::string_view kNotInValue("\r\n\0", 3);

// A line end in a header would let a configured value add headers of its own.
void check_headers(const McpServerConfig& config) {
  for (const auto& [name, value] : config.headers) {
    const bool name_ok = !name.empty() && name.find_first_of(kNotInName) == std::string::npos;
    if (!name_ok || value.find_first_of(kNotInValue) != std::string::npos) {
      throw McpError("MCP 服务器的请求头 " + name + " 无效：名称或值含有不允许的字符");
    }
  }
}

// Reaches the server before anything is sent, so an address nobody answers at fails at once, with
// libcurl's account of why.
void probe(const McpServerConfig& config) {
  CurlHandle curl(McpError("无法创建 HTTP 客户端"));
  curl.start(config.url, kConnectTimeout);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  const CurlMulti multi;
  SilenceWatch silence(kConnectTimeout);
  const TransferOutcome outcome = run_transfer(multi, curl.get(), silence, current_cancellation());
  if (outcome.end == TransferOutcome::End::kCancelled) throw McpError("连接 MCP 服务器时已中断");
  if (outcome.code != CURLE_OK) {
    throw McpError("无法连接 MCP 服务器 " + shown_url(config.url) + "：" + curl.failure_text(outcome.code));
  }
}

std::string method_of(const Json& message) {
  const auto method = message.find("method");
  return method != message.end() && method->is_string() ? method->get<std::string>() : std::string();
}

// A request is answered on the stream of its own POST; notifications and answers are only taken.
bool is_request(const Json& message) {
  const auto id = message.find("id");
  return !method_of(message).empty() && id != message.end() && !id->is_null();
}

// The id of a response, as text so numbers and strings compare; empty for other messages.
std::string answered_id(const Json& message) {
  const auto id = message.find("id");
  if (id == message.end() || id->is_null() || message.contains("method")) return {};
  return to_json_text(*id);
}

Json error_answer(const Json& id, const std::string& message) {
  return Json{
      {"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", kTransportErrorCode}, {"message", message}}}};
}

struct Outgoing {
  bool open_listen_stream = false;  // otherwise: send `message`
  Json message;
};

// What the transport's owner and its loop thread share. The thread keeps it alive, so the transport
// may even be destroyed from one of its own handlers.
struct Shared {
  explicit Shared(McpServerConfig server)
      : config(std::move(server)), shown_url(quorvel::shown_url(config.url)) {}

  void wake() const { curl_multi_wakeup(multi.get()); }
  void note(const std::string& line) {
    const std::lock_guard lock(mutex);
    notes.push_back(line);
    if (notes.size() > kNoteLines) notes.pop_front();
  }
  std::string protocol_version_now() const {
    const std::lock_guard lock(mutex);
    return protocol_version;
  }

  const McpServerConfig config;
  const std::string shown_url;
  McpTransport::MessageHandler on_message;  // set before the thread starts
  McpTransport::ClosedHandler on_closed;
  const CurlMulti multi;
  std::atomic<bool> stop{false};

  mutable std::mutex mutex;
  bool started = false;
  std::optional<std::string> ended;  // why sends are refused from now on
  std::deque<Outgoing> outbox;
  bool listen_stream_queued = false;
  std::string protocol_version;
  std::deque<std::string> notes;
};

// Runs every exchange of one transport on one curl multi handle, on the transport's own thread:
// a POST streaming for minutes never holds up the next, and one wake-up ends them all at once.
class Loop {
 public:
  explicit Loop(Shared& shared) : s_(shared) {}
  void run();

 private:
  enum class Purpose { kPost, kListen, kResume };
  struct Active {
    std::unique_ptr<McpHttpExchange> exchange;
    Purpose purpose = Purpose::kPost;
    std::string method;           // of the message posted, for notes
    std::optional<Json> awaited;  // the request whose answer the stream carries
    bool initialize = false;      // its answer brings the session id
    bool gate = false;            // later messages wait until the server has taken this one
    Clock::time_point started = Clock::now();
    int attempt = 0;            // streams opened again in a row without anything on them
    std::string last_event_id;  // where a stream opened again picks up
  };
  struct Reopen {
    Clock::time_point due;
    Purpose purpose = Purpose::kListen;
    std::optional<Json> awaited;
    std::string last_event_id;
    int attempt = 0;
  };

  bool gate_closed() const;
  void start_queued();
  void start_due_reopens();
  std::vector<std::string> header_lines(McpHttpExchange::Method method,
                                        const std::string& last_event_id) const;
  void start(Active active, McpHttpExchange::Request request);
  void post(const Json& message);
  void open_stream(Purpose purpose, std::optional<Json> awaited, std::string last_event_id, int attempt);
  void abandon(const Json& request_id);
  void take_message(Json message);
  void adopt_session(const McpHttpExchange& exchange);
  void look_at_heads();
  void collect_finished();
  void handle_end(Active& active, const McpHttpExchange::End& end);
  void reopen_or_give_up(const Active& active);
  void answer_with_error(const Json& id, const std::string& message);
  void deliver_inbox();
  void lose(const std::string& reason);
  milliseconds wait_time() const;
  void say_goodbye();

  Shared& s_;
  std::list<Active> active_;
  std::vector<Reopen> reopens_;
  std::vector<Json> inbox_;
  std::set<std::string> unanswered_;  // ids of the requests under way, as JSON text
  std::string session_id_;
  bool session_expired_ = false;
  std::optional<std::string> lost_;
};

void Loop::run() {
  set_current_thread_name("mcp-http");
  while (!s_.stop && !lost_) {
    start_due_reopens();
    start_queued();
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(s_.multi.get(), &running); code != CURLM_OK) {
      lose(std::string("HTTP 客户端出错：") + curl_multi_strerror(code));
    }
    look_at_heads();
    collect_finished();
    deliver_inbox();
    if (s_.stop || lost_) break;
    curl_multi_poll(s_.multi.get(), nullptr, 0, static_cast<int>(wait_time().count()), nullptr);
  }
  // Whatever is still under way is abandoned with its connection.
  active_.clear();
  if (s_.stop) {
    say_goodbye();
    return;
  }
  {
    const std::lock_guard lock(s_.mutex);
    if (!s_.ended) s_.ended = *lost_;
  }
  if (s_.on_closed) s_.on_closed(*lost_);
}

// Messages go out in the order they were sent. A request may stream its answer for minutes, so the
// next message does not wait for it; but a notification (notifications/initialized before
// tools/list) and the opening of the server's stream (before the server has anything to say on it)
// are first taken by the server, within a bound.
bool Loop::gate_closed() const {
  return std::any_of(active_.begin(), active_.end(), [](const Active& active) { return active.gate; });
}

void Loop::start_queued() {
  while (!gate_closed() && !lost_) {
    Outgoing next;
    {
      const std::lock_guard lock(s_.mutex);
      if (s_.outbox.empty()) return;
      next = std::move(s_.outbox.front());
      s_.outbox.pop_front();
    }
    if (next.open_listen_stream) {
      open_stream(Purpose::kListen, std::nullopt, {}, 0);
      continue;
    }
    // An answer that nobody waits for any more must not keep its stream open until the session ends.
    if (method_of(next.message) == "notifications/cancelled") {
      const Json& params = next.message.contains("params") ? next.message["params"] : Json::object();
      if (params.is_object() && params.contains("requestId")) abandon(params["requestId"]);
    }
    post(next.message);
  }
}

void Loop::start_due_reopens() {
  const auto now = Clock::now();
  std::vector<Reopen> due;
  for (auto it = reopens_.begin(); it != reopens_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    due.push_back(std::move(*it));
    it = reopens_.erase(it);
  }
  for (Reopen& reopen : due) {
    open_stream(reopen.purpose, std::move(reopen.awaited), std::move(reopen.last_event_id), reopen.attempt);
  }
}

std::vector<std::string> Loop::header_lines(McpHttpExchange::Method method,
                                            const std::string& last_event_id) const {
  std::vector<std::string> lines;
  if (method == McpHttpExchange::Method::kPost) {
    lines.emplace_back("Content-Type: application/json");
    lines.emplace_back("Accept: application/json, text/event-stream");
  } else if (method == McpHttpExchange::Method::kGet) {
    lines.emplace_back("Accept: text/event-stream");
  }
  for (const auto& [name, value] : s_.config.headers) {
    const std::string lower = ascii_lower(name);
    if (std::any_of(std::begin(kProtocolHeaders), std::end(kProtocolHeaders),
                    [&](const char* own) { return lower == own; })) {
      continue;
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!session_id_.empty()) lines.push_back("Mcp-Session-Id: " + session_id_);
  if (const std::string version = s_.protocol_version_now(); !version.empty()) {
    lines.push_back("MCP-Protocol-Version: " + version);
  }
  if (!last_event_id.empty()) lines.push_back("Last-Event-ID: " + last_event_id);
  return lines;
}

void Loop::start(Active active, McpHttpExchange::Request request) {
  try {
    active.exchange = std::make_unique<McpHttpExchange>(
        std::move(request), kConnectTimeout, [this](Json message) { take_message(std::move(message)); });
  } catch (const std::exception& error) {
    lose(error.what());
    return;
  }
  if (!active.exchange->attach(s_.multi.get())) {
    lose("无法向 MCP 服务器发送请求");
    return;
  }
  active_.push_back(std::move(active));
}

void Loop::post(const Json& message) {
  Active active;
  active.purpose = Purpose::kPost;
  active.method = method_of(message);
  if (is_request(message)) {
    active.awaited = message["id"];
    active.initialize = active.method == "initialize";
    unanswered_.insert(to_json_text(message["id"]));
  } else {
    active.gate = true;
  }
  using Method = McpHttpExchange::Method;
  start(std::move(active),
        {Method::kPost, s_.config.url, header_lines(Method::kPost, {}), to_json_text(message)});
}

void Loop::open_stream(Purpose purpose, std::optional<Json> awaited, std::string last_event_id, int attempt) {
  Active active;
  active.purpose = purpose;
  active.method = "GET";
  active.awaited = std::move(awaited);
  // Opening the server's stream is a gate: what the server says as soon as it is taken (a tool list
  // grown after notifications/initialized) would otherwise have nowhere to go.
  active.gate = purpose == Purpose::kListen && attempt == 0;
  active.attempt = attempt;
  active.last_event_id = last_event_id;
  using Method = McpHttpExchange::Method;
  start(std::move(active), {Method::kGet, s_.config.url, header_lines(Method::kGet, last_event_id), {}});
}

void Loop::abandon(const Json& request_id) {
  const auto awaits = [&](const std::optional<Json>& awaited) { return awaited && *awaited == request_id; };
  active_.remove_if([&](const Active& active) { return awaits(active.awaited); });
  std::erase_if(reopens_, [&](const Reopen& reopen) { return awaits(reopen.awaited); });
  unanswered_.erase(to_json_text(request_id));
}

void Loop::take_message(Json message) {
  if (const std::string id = answered_id(message); !id.empty()) unanswered_.erase(id);
  inbox_.push_back(std::move(message));
}

void Loop::adopt_session(const McpHttpExchange& exchange) {
  if (!session_id_.empty() || exchange.status() < 200 || exchange.status() >= 300) return;
  session_id_ = exchange.header("mcp-session-id");
}

// The session id must be known before the answer to initialize is handed on: the very next message
// carries it.
void Loop::look_at_heads() {
  const auto now = Clock::now();
  for (Active& active : active_) {
    if (active.gate && (active.exchange->has_status() || now - active.started > kLongestGate)) {
      active.gate = false;
    }
    if (active.initialize && active.exchange->message_count() > 0) {
      active.initialize = false;
      adopt_session(*active.exchange);
    }
  }
}

void Loop::collect_finished() {
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(s_.multi.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = std::find_if(active_.begin(), active_.end(), [&](const Active& active) {
      return active.exchange->curl() == message->easy_handle;
    });
    if (found == active_.end()) continue;
    const CURLcode code = message->data.result;
    const McpHttpExchange::End end = found->exchange->finish(code);
    if (found->initialize) adopt_session(*found->exchange);
    handle_end(*found, end);
    active_.erase(found);
  }
}

void Loop::handle_end(Active& active, const McpHttpExchange::End& end) {
  using Kind = McpHttpExchange::End::Kind;
  const long status = active.exchange->status();
  const bool opened_again = active.purpose != Purpose::kPost && active.attempt > 0;
  // A server without sessions may well answer 404 to a first GET: it has no such stream.
  if (end.kind == Kind::kHttpStatus && status == 404 && !session_id_.empty() &&
      (active.purpose != Purpose::kListen || opened_again)) {
    session_expired_ = true;
    lose(kSessionExpired);
    return;
  }
  if (active.purpose == Purpose::kListen) {
    if (end.kind == Kind::kHttpStatus) {
      // 405: the server offers no stream of its own, which is its right.
      if (status != 405) s_.note("MCP 服务器的消息流不可用：" + end.detail);
      return;
    }
    if (end.kind != Kind::kAnswered) s_.note("MCP 服务器的消息流已断开：" + end.detail);
    reopen_or_give_up(active);
    return;
  }
  if (end.kind == Kind::kBroken) {
    lose("与 MCP 服务器 " + s_.shown_url + " 的连接中断：" + end.detail);
    return;
  }
  if (end.kind != Kind::kAnswered) {
    if (active.awaited) {
      answer_with_error(*active.awaited, "MCP 服务器无法处理请求：" + end.detail);
    } else {
      s_.note(active.method + "：" + end.detail);
    }
    return;
  }
  if (active.awaited && unanswered_.contains(to_json_text(*active.awaited))) reopen_or_give_up(active);
}

// A stream may end before its work is done (a server that lets clients poll); one that gave an
// event id is picked up where it stopped, after the delay the server asked for.
void Loop::reopen_or_give_up(const Active& active) {
  const McpHttpExchange& exchange = *active.exchange;
  const int attempt = exchange.message_count() > 0 ? 1 : active.attempt + 1;
  std::string last_event_id =
      exchange.last_event_id().empty() ? active.last_event_id : exchange.last_event_id();
  const bool resumable = active.purpose == Purpose::kListen || !last_event_id.empty();
  if (resumable && attempt <= kReconnectAttempts) {
    const milliseconds delay = exchange.retry().value_or(kDefaultReconnectDelay);
    const Purpose purpose = active.purpose == Purpose::kListen ? Purpose::kListen : Purpose::kResume;
    reopens_.push_back({Clock::now() + delay, purpose, active.awaited, std::move(last_event_id), attempt});
    return;
  }
  if (active.awaited) {
    answer_with_error(*active.awaited, "MCP 服务器没有回答就结束了响应流");
  } else {
    s_.note("MCP 服务器的消息流一再断开，不再打开");
  }
}

void Loop::answer_with_error(const Json& id, const std::string& message) {
  if (unanswered_.erase(to_json_text(id)) == 0) return;
  inbox_.push_back(error_answer(id, message));
}

void Loop::deliver_inbox() {
  std::vector<Json> batch = std::exchange(inbox_, {});
  for (Json& message : batch) {
    // After close() nobody is there to take them.
    if (s_.stop || !s_.on_message) return;
    try {
      s_.on_message(std::move(message));
    } catch (const std::exception& error) {
      s_.note(std::string("处理 MCP 消息时出错：") + error.what());
    }
  }
}

void Loop::lose(const std::string& reason) {
  if (!lost_) lost_ = reason;
}

milliseconds Loop::wait_time() const {
  const auto now = Clock::now();
  auto until = now + kIdleWait;
  if (gate_closed()) {
    for (const Active& active : active_) {
      if (active.gate) until = std::min(until, active.started + kLongestGate);
    }
  } else {
    // A gate that opened in this round leaves messages waiting that no wake-up will announce.
    const std::lock_guard lock(s_.mutex);
    if (!s_.outbox.empty()) return milliseconds(0);
  }
  for (const Reopen& reopen : reopens_) until = std::min(until, reopen.due);
  return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(until - now));
}

// Ends the session on the server; a server that keeps no sessions answers 405, which is fine.
void Loop::say_goodbye() {
  if (session_id_.empty() || session_expired_) return;
  using Method = McpHttpExchange::Method;
  try {
    McpHttpExchange goodbye({Method::kDelete, s_.config.url, header_lines(Method::kDelete, {}), {}},
                            kGoodbyeLimit, [](Json) {});
    SilenceWatch silence(kGoodbyeLimit);
    silence.watch(goodbye.curl());
    const CancellationToken never;
    run_transfer(s_.multi, goodbye.curl(), silence, never);
  } catch (const std::exception&) {
    // The session ends on the server's own clock then.
  }
}

class HttpTransport final : public McpTransport {
 public:
  explicit HttpTransport(McpServerConfig config) : shared_(std::make_shared<Shared>(std::move(config))) {}
  ~HttpTransport() override { close(); }
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  void start(MessageHandler on_message, ClosedHandler on_closed) override {
    {
      const std::lock_guard lock(shared_->mutex);
      if (shared_->started || shared_->ended) throw McpError("MCP 连接不能再次开始");
    }
    check_address(shared_->config);
    check_headers(shared_->config);
    probe(shared_->config);
    shared_->on_message = std::move(on_message);
    shared_->on_closed = std::move(on_closed);
    {
      const std::lock_guard lock(shared_->mutex);
      shared_->started = true;
    }
    loop_ = std::thread([shared = shared_] { Loop(*shared).run(); });
  }

  // Sending only queues the message for the transfer loop, which bounds every exchange itself.
  void send(const Json& message, const McpSendBound& /*bound*/) override {
    {
      const std::lock_guard lock(shared_->mutex);
      if (shared_->ended) throw McpError(*shared_->ended);
      if (!shared_->started) throw McpError("MCP 连接尚未开始");
      if (method_of(message) == "notifications/initialized") queue_listen_stream();
      shared_->outbox.push_back({false, message});
    }
    shared_->wake();
  }

  void set_protocol_version(const std::string& version) override {
    {
      const std::lock_guard lock(shared_->mutex);
      shared_->protocol_version = version;
      if (shared_->started) queue_listen_stream();
    }
    shared_->wake();
  }

  void close() override {
    {
      const std::lock_guard lock(shared_->mutex);
      if (!shared_->ended) shared_->ended = "MCP 连接已关闭";
    }
    shared_->stop = true;
    shared_->wake();
    if (!loop_.joinable()) return;
    // From one of its own handlers the thread finishes by itself; it holds what it needs.
    if (loop_.get_id() == std::this_thread::get_id()) {
      loop_.detach();
    } else {
      loop_.join();
    }
  }

  std::string log_tail() const override {
    const std::lock_guard lock(shared_->mutex);
    std::string tail;
    for (const std::string& line : shared_->notes) tail += line + "\n";
    return tail;
  }

 private:
  // The server's own stream opens once the session is set up: before notifications/initialized,
  // or when the version is settled, whichever comes first. Called with the lock held.
  void queue_listen_stream() {
    if (std::exchange(shared_->listen_stream_queued, true)) return;
    shared_->outbox.push_back({true, {}});
  }

  std::shared_ptr<Shared> shared_;
  std::thread loop_;
};

}  // namespace

std::unique_ptr<McpTransport> make_http_transport(const McpServerConfig& config) {
  return std::make_unique<HttpTransport>(config);
}

}  // namespace quorvel
