#include "core/mcp/mcp_server_runner.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/platform/thread_name.h"

namespace quorvel {

namespace {

std::string seconds_text(std::chrono::milliseconds delay) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(delay.count()) / 1000.0);
  return text;
}

std::unique_ptr<McpTransport> transport_for(const McpServerConfig& config) {
  return config.transport == McpServerConfig::Transport::kHttp ? make_http_transport(config)
                                                               : make_stdio_transport(config);
}

}  // namespace

// What the runner's thread, its caller and the client's listeners share.
struct McpServerRunner::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  McpServerStatus status;
  std::shared_ptr<McpClient> client;  // while ready
  bool stop = false;
  bool restart = false;
  // The loss of the connection of the current attempt; listeners of earlier ones are ignored.
  std::optional<std::string> lost;
  std::uint64_t attempt = 0;
  // Ends a connect under way on stop or restart.
  CancellationToken cancel;
  std::function<void()> changed;
};

struct McpServerRunner::Attempt {
  std::shared_ptr<McpClient> client;  // connected; nullptr when it failed
  std::string reason;
  std::string log_tail;
};

McpServerRunner::McpServerRunner(McpServerConfig config, Settings settings, std::function<void()> changed)
    : name_(config.name),
      config_(std::move(config)),
      settings_(std::move(settings)),
      shared_(std::make_shared<Shared>()) {
  shared_->status.name = name_;
  shared_->changed = std::move(changed);
  thread_ = std::thread([this] { run(); });
}

McpServerRunner::~McpServerRunner() {
  stop();
  thread_.join();
}

McpServerStatus McpServerRunner::status() const {
  std::shared_ptr<McpClient> client;
  McpServerStatus status;
  {
    const std::lock_guard lock(shared_->mutex);
    status = shared_->status;
    client = shared_->client;
  }
  if (client) status.log_tail = client->log_tail();
  return status;
}

std::shared_ptr<McpClient> McpServerRunner::ready_client() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->client;
}

void McpServerRunner::restart() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->restart = true;
    shared_->cancel.cancel();
  }
  shared_->wake.notify_all();
}

void McpServerRunner::stop() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->cancel.cancel();
  }
  shared_->wake.notify_all();
}

void McpServerRunner::update(const std::function<void(McpServerStatus&)>& change) {
  bool stopping = false;
  {
    const std::lock_guard lock(shared_->mutex);
    change(shared_->status);
    stopping = shared_->stop;
  }
  if (!stopping && shared_->changed) shared_->changed();
}

void McpServerRunner::log(const std::string& message, const char* level) const {
  bool stopping = false;
  {
    const std::lock_guard lock(shared_->mutex);
    stopping = shared_->stop;
  }
  if (!stopping && settings_.log) settings_.log(message, level);
}

McpServerRunner::Attempt McpServerRunner::connect() {
  std::uint64_t attempt = 0;
  CancellationToken cancel;
  {
    const std::lock_guard lock(shared_->mutex);
    attempt = ++shared_->attempt;
    shared_->lost.reset();
    cancel = shared_->cancel;
  }
  std::shared_ptr<McpClient> client;
  try {
    client = std::make_shared<McpClient>(config_, transport_for(config_));
    const std::weak_ptr<Shared> weak = shared_;
    client->on_lost([weak, attempt](const std::string& reason) {
      const std::shared_ptr<Shared> shared = weak.lock();
      if (!shared) return;
      {
        const std::lock_guard lock(shared->mutex);
        if (shared->attempt != attempt) return;
        shared->lost = reason;
      }
      shared->wake.notify_all();
    });
    // The runner's thread shuts every client down before it ends, and with it the client's reader,
    // so the runner outlives every call of this listener.
    McpClient* const listened = client.get();
    client->on_tools_changed([this, listened] {
      const std::size_t count = listened->tools().size();
      update([count](McpServerStatus& status) { status.tool_count = count; });
      log("🔌 MCP 服务器 " + name_ + " 的工具列表已更新，" + std::to_string(count) + " 个工具", level::kInfo);
    });
    client->connect(cancel, settings_.start_limit);
    return {std::move(client), {}, {}};
  } catch (const std::exception& error) {
    Attempt failed{nullptr, error.what(), client ? client->log_tail() : std::string()};
    if (client) client->shutdown();
    return failed;
  }
}

McpServerRunner::Event McpServerRunner::wait_for_event(bool lost_counts) {
  std::unique_lock lock(shared_->mutex);
  shared_->wake.wait(
      lock, [&] { return shared_->stop || shared_->restart || (lost_counts && shared_->lost.has_value()); });
  if (shared_->stop) return Event::kStop;
  return shared_->restart ? Event::kRestart : Event::kLost;
}

bool McpServerRunner::wait_before_restart(std::chrono::milliseconds delay) {
  std::unique_lock lock(shared_->mutex);
  return !shared_->wake.wait_for(lock, delay, [&] { return shared_->stop || shared_->restart; });
}

void McpServerRunner::run() {
  set_current_thread_name("mcp " + name_);
  // Set once the server was lost: from then on a failed start is followed by another, while
  // restarts remain.
  bool recovering = false;
  for (;;) {
    {
      const std::lock_guard lock(shared_->mutex);
      if (shared_->stop) return;
      if (shared_->restart) {
        shared_->restart = false;
        shared_->cancel.reset();
        shared_->status.restarts = 0;
        recovering = false;
      }
    }
    update([recovering](McpServerStatus& status) {
      status.state = McpServerState::kStarting;
      status.tool_count = 0;
      if (!recovering) status.reason.clear();
    });
    Attempt attempt = connect();
    std::string reason = attempt.reason;
    std::string log_tail = attempt.log_tail;
    if (attempt.client) {
      const std::size_t count = attempt.client->tools().size();
      {
        const std::lock_guard lock(shared_->mutex);
        shared_->client = attempt.client;
      }
      update([count](McpServerStatus& status) {
        status.state = McpServerState::kReady;
        status.tool_count = count;
        status.reason.clear();
      });
      log("🔌 MCP 服务器 " + name_ + " 已就绪，" + std::to_string(count) + " 个工具", level::kSuccess);
      const Event event = wait_for_event(true);
      {
        const std::lock_guard lock(shared_->mutex);
        shared_->client.reset();
        if (shared_->lost) reason = *shared_->lost;
      }
      log_tail = attempt.client->log_tail();
      attempt.client->shutdown();
      if (event == Event::kStop) return;
      if (event == Event::kRestart) continue;
      log("⚠️ MCP 服务器 " + name_ + " 意外断开: " + reason, level::kWarning);
      recovering = true;
    } else {
      const std::lock_guard lock(shared_->mutex);
      // A stop or a restart ended the start; the top of the loop sees which.
      if (shared_->stop || shared_->restart) continue;
    }

    const int restarts = status().restarts;
    if (recovering && restarts < settings_.max_restarts) {
      const std::chrono::milliseconds delay = settings_.first_restart_delay * (1 << restarts);
      update([&](McpServerStatus& status) {
        status.state = McpServerState::kStarting;
        status.reason = reason;
        status.log_tail = log_tail;
        status.restarts = restarts + 1;
      });
      log("🔄 " + seconds_text(delay) + " 秒后重启 MCP 服务器 " + name_ + "（第 " +
              std::to_string(restarts + 1) + "/" + std::to_string(settings_.max_restarts) + " 次）",
          level::kInfo);
      wait_before_restart(delay);
      continue;
    }
    update([&](McpServerStatus& status) {
      status.state = McpServerState::kFailed;
      status.reason = reason;
      status.log_tail = log_tail;
    });
    if (recovering) {
      log("❌ MCP 服务器 " + name_ + " 重启 " + std::to_string(restarts) +
              " 次后仍然失败，不再重启: " + reason,
          level::kError);
    } else {
      log("❌ MCP 服务器 " + name_ + " 启动失败: " + reason, level::kError);
    }
    wait_for_event(false);
  }
}

}  // namespace quorvel
