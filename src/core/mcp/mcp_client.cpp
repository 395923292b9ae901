#include "core/mcp/mcp_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting request looks at its cancellation token: an abort is seen this quickly.
constexpr std::chrono::milliseconds kCancelCheck{50};
// Progress notifications stretch a call's time-out up to this many times the time-out in all.
constexpr int kProgressStretch = 4;
// Beyond this a time-out cannot strike within any run we care about, and clock arithmetic would
// overflow.
constexpr auto kLongestTimeout = std::chrono::hours(24 * 365);
// How long fetching the tool list again after a change may take.
constexpr std::chrono::seconds kRefreshLimit{60};
// How many of the server's last log lines an error about its end quotes.
constexpr std::size_t kQuotedLogLines = 5;
constexpr std::size_t kTitleCodePoints = 200;
// A cancellation notice is worth this long a wait on a server that does not read.
constexpr std::chrono::seconds kCancelNoticeLimit{2};
// Answers to the server's own requests that may wait for the worker at once.
constexpr std::size_t kMaxPendingAnswers = 64;

// The versions whose tools, progress and cancellation work the same as ours; the newest first.
constexpr const char* kSpokenVersions[] = {kMcpProtocolVersion, "2025-06-18", "2025-03-26", "2024-11-05"};

#ifndef QUORVEL_VERSION_TEXT
#define QUORVEL_VERSION_TEXT "0"
#endif

std::string seconds_text(std::chrono::milliseconds duration) {
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000.0;
  return text.str();
}

std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t found = 0; found < count && start > 0; ++found) {
    const std::size_t newline = text.rfind('\n', start - 1);
    if (newline == std::string::npos) return text;
    start = newline;
  }
  return start < text.size() && text[start] == '\n' ? text.substr(start + 1) : text.substr(start);
}

Json make_request(std::int64_t id, const std::string& method, Json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

McpToolInfo tool_info(const Json& tool) {
  McpToolInfo info;
  info.name = tool.at("name").get<std::string>();
  if (const auto found = tool.find("description"); found != tool.end() && found->is_string()) {
    info.description = found->get<std::string>();
  }
  if (const auto found = tool.find("inputSchema"); found != tool.end() && found->is_object()) {
    info.input_schema = *found;
  } else {
    info.input_schema = {{"type", "object"}};
  }
  if (const auto found = tool.find("annotations"); found != tool.end() && found->is_object()) {
    info.annotations = *found;
  }
  return info;
}

std::string error_text(const Json& error) {
  std::string text = error.is_object() && error.contains("message") && error["message"].is_string()
                         ? error["message"].get<std::string>()
                         : to_json_text(error);
  if (error.is_object() && error.contains("code") && error["code"].is_number_integer()) {
    text += "（错误码 " + std::to_string(error["code"].get<long long>()) + "）";
  }
  return text;
}

}  // namespace

// The connection's state, shared by the caller threads, the transport's reader thread (messages in)
// and a worker thread of our own (messages out that the reader must not wait on: answers to the
// server's requests, fetching the tool list again).
class McpClient::Session {
 public:
  Session(const McpServerConfig& config, std::unique_ptr<McpTransport> transport)
      : config_(config), transport_(std::move(transport)), worker_([this] { work(); }) {}
  ~Session() { shutdown(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void connect(const CancellationToken& cancel, std::chrono::milliseconds limit) {
    const Clock::time_point deadline =
        Clock::now() + std::min<std::chrono::milliseconds>(limit, kLongestTimeout);
    const std::string too_slow =
        "MCP 服务器 " + config_.name + " 未在 " + seconds_text(limit) + " 秒内完成初始化";
    transport_->start([this](Json message) { receive(std::move(message)); },
                      [this](const std::string& reason) { lose(reason); });
    const Json initialize = {
        {"protocolVersion", kMcpProtocolVersion},
        {"capabilities", Json::object()},
        {"clientInfo", {{"name", "quorvel"}, {"version", QUORVEL_VERSION_TEXT}}},
    };
    const Json result = request("initialize", initialize, deadline, cancel, too_slow);
    const std::string version = result.value("protocolVersion", std::string());
    if (std::find(std::begin(kSpokenVersions), std::end(kSpokenVersions), version) ==
        std::end(kSpokenVersions)) {
      throw McpError("MCP 服务器 " + config_.name + " 使用的协议版本 " +
                     (version.empty() ? "（未给出）" : version) + " 不受支持");
    }
    transport_->set_protocol_version(version);
    transport_->send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    const bool offers_tools = result.contains("capabilities") && result["capabilities"].is_object() &&
                              result["capabilities"].contains("tools");
    std::vector<McpToolInfo> tools;
    if (offers_tools) tools = list_tools(deadline, cancel, too_slow);
    const std::lock_guard lock(mutex_);
    title_ = title_from(result);
    tools_ = std::move(tools);
    connected_ = true;
    if (changed_while_connecting_) queue_refresh();
  }

  std::string server_title() const {
    const std::lock_guard lock(mutex_);
    return title_;
  }

  std::vector<McpToolInfo> tools() const {
    const std::lock_guard lock(mutex_);
    return tools_;
  }

  void on_tools_changed(std::function<void()> listener) {
    const std::lock_guard lock(mutex_);
    tools_changed_ = std::move(listener);
  }

  void on_lost(std::function<void(const std::string&)> listener) {
    const std::lock_guard lock(mutex_);
    lost_listener_ = std::move(listener);
  }

  Json call_tool(const std::string& name, const Json& arguments) {
    const CancellationToken& cancel = current_cancellation();
    const auto timeout = std::min<std::chrono::milliseconds>(config_.timeout, kLongestTimeout);
    const Clock::time_point start = Clock::now();
    const Clock::time_point hard_deadline = start + kProgressStretch * timeout;
    const std::string about = "MCP 服务器 " + config_.name + " 的工具 " + name;

    const auto call = std::make_shared<Call>();
    call->deadline = start + timeout;
    call->stretch = timeout;
    call->hard_deadline = hard_deadline;
    std::int64_t id = 0;
    {
      const std::lock_guard lock(mutex_);
      if (!connected_ && !lost_) throw McpError("MCP 服务器 " + config_.name + " 尚未连接");
      id = next_id_++;
    }
    Json params = {{"name", name},
                   {"arguments", arguments.is_null() ? Json::object() : arguments},
                   {"_meta", {{"progressToken", id}}}};
    switch (exchange(id, call, make_request(id, "tools/call", std::move(params)), cancel)) {
      case Outcome::kAnswered:
        break;
      case Outcome::kLost:
        throw McpError(lost_message());
      case Outcome::kCancelled:
        cancel_request(id, "cancelled by the user");
        throw McpError(about + " 已被中止");
      case Outcome::kTimedOut: {
        const bool stretched = Clock::now() >= hard_deadline;
        cancel_request(id, "timed out");
        if (stretched) {
          throw McpError(about + " 在 " + seconds_text(kProgressStretch * timeout) +
                         " 秒内仍未完成（进度通知最多把时限延长到 4 倍），已取消");
        }
        throw McpError(about + " 未在 " + seconds_text(timeout) + " 秒内完成，已取消");
      }
    }
    return result_of(*call, about + " 调用失败: ", about + " 的回答不是一个结果对象");
  }

  std::string log_tail() const { return transport_->log_tail(); }

  void shutdown() {
    const std::lock_guard shutting(shutdown_mutex_);
    {
      const std::lock_guard lock(mutex_);
      if (shut_down_) return;
      shut_down_ = true;
      if (!lost_) {
        lost_ = true;
        lost_message_ = "MCP 服务器 " + config_.name + " 已关闭";
      }
    }
    changed_.notify_all();
    work_ready_.notify_all();
    transport_->close();
    if (worker_.joinable()) worker_.join();
  }

 private:
  struct Call {
    std::optional<Json> reply;
    Clock::time_point deadline;
    // Set for tools/call: how far each progress notification moves the deadline, and the bound.
    std::optional<std::chrono::milliseconds> stretch;
    Clock::time_point hard_deadline;
  };
  enum class Outcome { kAnswered, kTimedOut, kCancelled, kLost };

  // A request whose every wait ends with an answer or McpError.
  Json request(const std::string& method, const Json& params, Clock::time_point deadline,
               const CancellationToken& cancel, const std::string& too_slow) {
    const auto call = std::make_shared<Call>();
    call->deadline = deadline;
    std::int64_t id = 0;
    {
      const std::lock_guard lock(mutex_);
      id = next_id_++;
    }
    switch (exchange(id, call, make_request(id, method, params), cancel)) {
      case Outcome::kAnswered:
        break;
      case Outcome::kLost:
        throw McpError(lost_message());
      case Outcome::kCancelled:
        if (method != "initialize") cancel_request(id, "cancelled");
        forget(id);
        throw McpError("MCP 服务器 " + config_.name + " 的连接已取消");
      case Outcome::kTimedOut:
        if (method != "initialize") cancel_request(id, "timed out");
        forget(id);
        throw McpError(too_slow);
    }
    return result_of(*call, "MCP 服务器 " + config_.name + " 拒绝了 " + method + ": ",
                     "MCP 服务器 " + config_.name + " 对 " + method + " 的回答不是一个结果对象");
  }

  // Sends the request and, once it is out, waits for its answer, which is then in `call->reply`.
  Outcome exchange(std::int64_t id, const std::shared_ptr<Call>& call, const Json& message,
                   const CancellationToken& cancel) {
    const Outcome sent = send_request(id, call, message, {call->deadline, cancel});
    return sent == Outcome::kAnswered ? wait(id, call, cancel) : sent;
  }

  // The result object of an answered request; an error answer is thrown after `refused`.
  static Json result_of(const Call& call, const std::string& refused, const std::string& not_a_result) {
    const Json& reply = *call.reply;
    if (reply.contains("error")) throw McpError(refused + error_text(reply["error"]));
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) throw McpError(not_a_result);
    return *result;
  }

  // Every page, following nextCursor.
  std::vector<McpToolInfo> list_tools(Clock::time_point deadline, const CancellationToken& cancel,
                                      const std::string& too_slow) {
    std::vector<McpToolInfo> tools;
    std::set<std::string> seen_cursors;
    std::optional<std::string> cursor;
    do {
      Json params = Json::object();
      if (cursor) params["cursor"] = *cursor;
      const Json page = request("tools/list", params, deadline, cancel, too_slow);
      if (const auto listed = page.find("tools"); listed != page.end() && listed->is_array()) {
        for (const Json& tool : *listed) {
          if (tool.is_object() && tool.contains("name") && tool["name"].is_string())
            tools.push_back(tool_info(tool));
        }
      }
      cursor.reset();
      if (const auto next = page.find("nextCursor"); next != page.end() && next->is_string()) {
        if (!seen_cursors.insert(next->get<std::string>()).second) {
          throw McpError("MCP 服务器 " + config_.name + " 的工具列表分页循环往复");
        }
        cursor = next->get<std::string>();
      }
    } while (cursor);
    return tools;
  }

  // kAnswered when the request went out and its answer is to be waited for; kCancelled or
  // kTimedOut when the server did not take it in time, so that the caller fails it as it would a
  // late answer. Throws McpError when the server is gone.
  Outcome send_request(std::int64_t id, const std::shared_ptr<Call>& call, const Json& message,
                       const McpSendBound& bound) {
    {
      const std::lock_guard lock(mutex_);
      if (lost_) throw McpError(lost_message_);
      calls_[id] = call;
    }
    try {
      transport_->send(message, bound);
    } catch (const McpError&) {
      if (bound.cancel.cancelled()) return Outcome::kCancelled;
      if (Clock::now() >= bound.deadline) return Outcome::kTimedOut;
      forget(id);
      throw;
    }
    return Outcome::kAnswered;
  }

  Outcome wait(std::int64_t id, const std::shared_ptr<Call>& call, const CancellationToken& cancel) {
    std::unique_lock lock(mutex_);
    while (true) {
      if (call->reply) {
        calls_.erase(id);
        return Outcome::kAnswered;
      }
      if (lost_) {
        calls_.erase(id);
        return Outcome::kLost;
      }
      if (cancel.cancelled()) return Outcome::kCancelled;
      const Clock::time_point now = Clock::now();
      if (now >= call->deadline) return Outcome::kTimedOut;
      changed_.wait_until(lock, std::min(call->deadline, now + kCancelCheck));
    }
  }

  void forget(std::int64_t id) {
    const std::lock_guard lock(mutex_);
    calls_.erase(id);
  }

  // The request is forgotten first, so that an answer still on its way is dropped.
  void cancel_request(std::int64_t id, const std::string& reason) {
    forget(id);
    try {
      // Its own short bound and no token: the turn's may be what cancelled the call.
      transport_->send({{"jsonrpc", "2.0"},
                        {"method", "notifications/cancelled"},
                        {"params", {{"requestId", id}, {"reason", reason}}}},
                       {Clock::now() + kCancelNoticeLimit, CancellationToken()});
    } catch (const McpError&) {
      // The server is gone: nothing is left to cancel.
    }
  }

  std::string lost_message() const {
    const std::lock_guard lock(mutex_);
    return lost_message_;
  }

  static std::string title_from(const Json& initialize_result) {
    std::string title;
    if (const auto info = initialize_result.find("serverInfo");
        info != initialize_result.end() && info->is_object()) {
      title = info->value("title", std::string());
      if (title.empty()) title = info->value("name", std::string());
    }
    if (const auto instructions = initialize_result.find("instructions");
        instructions != initialize_result.end() && instructions->is_string()) {
      const std::string text = instructions->get<std::string>();
      const std::string first_line =
          utf8::first_code_points(text.substr(0, text.find('\n')), kTitleCodePoints);
      if (!first_line.empty()) title += (title.empty() ? "" : " — ") + first_line;
    }
    return title;
  }

  // --- messages from the server, on the transport's reader thread

  void receive(Json message) {
    const auto method = message.find("method");
    const bool has_id = message.contains("id");
    if (method != message.end() && method->is_string()) {
      if (has_id) {
        answer_server_request(message["id"], method->get<std::string>());
      } else {
        take_notification(method->get<std::string>(), message.value("params", Json::object()));
      }
      return;
    }
    if (!has_id || !message["id"].is_number_integer()) return;
    const std::int64_t id = message["id"].get<std::int64_t>();
    {
      const std::lock_guard lock(mutex_);
      const auto found = calls_.find(id);
      if (found == calls_.end()) return;  // late: its caller has given up
      found->second->reply = std::move(message);
    }
    changed_.notify_all();
  }

  // We offer no roots, sampling or elicitation: only ping is answered.
  void answer_server_request(const Json& id, const std::string& method) {
    Json reply = {{"jsonrpc", "2.0"}, {"id", id}};
    if (method == "ping") {
      reply["result"] = Json::object();
    } else {
      reply["error"] = {{"code", -32601}, {"message", "Method not found: " + method}};
    }
    {
      // A server that floods us with requests while it reads none of our answers must not grow
      // the queue without end; what is dropped was asked again too often to matter.
      const std::lock_guard lock(mutex_);
      if (pending_answers_ >= kMaxPendingAnswers) return;
      ++pending_answers_;
    }
    post([this, reply = std::move(reply)] {
      {
        const std::lock_guard lock(mutex_);
        --pending_answers_;
      }
      try {
        transport_->send(reply);
      } catch (const McpError&) {
        // The server is gone; its request with it.
      }
    });
  }

  void take_notification(const std::string& method, const Json& params) {
    if (method == "notifications/tools/list_changed") {
      const std::lock_guard lock(mutex_);
      if (connected_) {
        queue_refresh();
      } else {
        changed_while_connecting_ = true;
      }
      return;
    }
    if (method == "notifications/progress" && params.is_object()) {
      const auto token = params.find("progressToken");
      if (token == params.end() || !token->is_number_integer()) return;
      {
        const std::lock_guard lock(mutex_);
        const auto found = calls_.find(token->get<std::int64_t>());
        if (found == calls_.end() || !found->second->stretch) return;
        Call& call = *found->second;
        // The waiting caller looks at its deadline again when its current wait ends.
        call.deadline = std::min(Clock::now() + *call.stretch, call.hard_deadline);
      }
    }
  }

  void lose(const std::string& reason) {
    std::function<void(const std::string&)> listener;
    std::string message;
    {
      const std::lock_guard lock(mutex_);
      if (lost_) return;
      lost_ = true;
      message = config_.transport == McpServerConfig::Transport::kStdio
                    ? "MCP 服务器 " + config_.name + " 已退出: " + reason
                    : "MCP 服务器 " + config_.name + " 的连接已断开: " + reason;
      const std::string log = last_lines(transport_->log_tail(), kQuotedLogLines);
      if (!log.empty()) message += "\n" + log;
      lost_message_ = message;
      listener = lost_listener_;
    }
    changed_.notify_all();
    if (listener) listener(message);
  }

  // --- the worker thread

  // Called with mutex_ held. Several changes in a row are answered by one fetch.
  void queue_refresh() {
    if (refresh_queued_) return;
    refresh_queued_ = true;
    tasks_.emplace_back([this] { refresh_tools(); });
    work_ready_.notify_one();
  }

  void post(std::function<void()> task) {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    work_ready_.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_ready_.wait(lock, [this] { return shut_down_ || !tasks_.empty(); });
      if (shut_down_) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  void refresh_tools() {
    {
      const std::lock_guard lock(mutex_);
      refresh_queued_ = false;
    }
    std::vector<McpToolInfo> tools;
    try {
      tools = list_tools(Clock::now() + kRefreshLimit, CancellationToken(),
                         "MCP 服务器 " + config_.name + " 未能及时给出新的工具列表");
    } catch (const McpError&) {
      return;  // the old list stays; a lost connection is reported on its own
    }
    std::function<void()> listener;
    {
      const std::lock_guard lock(mutex_);
      tools_ = std::move(tools);
      listener = tools_changed_;
    }
    if (listener) listener();
  }

  const McpServerConfig& config_;
  std::unique_ptr<McpTransport> transport_;

  mutable std::mutex mutex_;
  // Callers wait on changed_ (answers, loss), the worker on work_ready_: an answer wakes one thread.
  std::condition_variable changed_;
  std::condition_variable work_ready_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<Call>> calls_;
  bool connected_ = false;
  bool changed_while_connecting_ = false;
  bool lost_ = false;
  std::string lost_message_;
  bool shut_down_ = false;
  std::string title_;
  std::vector<McpToolInfo> tools_;
  std::function<void()> tools_changed_;
  std::function<void(const std::string&)> lost_listener_;
  std::deque<std::function<void()>> tasks_;
  bool refresh_queued_ = false;
  std::size_t pending_answers_ = 0;

  std::mutex shutdown_mutex_;
  std::thread worker_;  // last: it starts on state set up above
};

McpClient::McpClient(McpServerConfig config, std::unique_ptr<McpTransport> transport)
    : config_(std::move(config)), session_(std::make_unique<Session>(config_, std::move(transport))) {}

McpClient::~McpClient() {
  shutdown();
}

void McpClient::connect(const CancellationToken& cancel, std::chrono::milliseconds limit) {
  session_->connect(cancel, limit);
}

std::string McpClient::server_title() const {
  return session_->server_title();
}

std::vector<McpToolInfo> McpClient::tools() const {
  return session_->tools();
}

void McpClient::on_tools_changed(std::function<void()> listener) {
  session_->on_tools_changed(std::move(listener));
}

void McpClient::on_lost(std::function<void(const std::string& reason)> listener) {
  session_->on_lost(std::move(listener));
}

Json McpClient::call_tool(const std::string& name, const Json& arguments) {
  return session_->call_tool(name, arguments);
}

std::string McpClient::log_tail() const {
  return session_->log_tail();
}

void McpClient::shutdown() {
  session_->shutdown();
}

}  // namespace quorvel
