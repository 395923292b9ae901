/*
 * Turns the parsed MCP configuration into one entry per server or configuration problem and offers
 * the tools of the servers that are ready as plugins. The public class only forwards to an inner
 * object, which can therefore outlive it and be torn down elsewhere. Runners report state changes
 * through one callback, which wakes waiting callers first and then runs the registered listeners.
 * Stopping shuts the listeners out before it stops the runners. The list of entries is read
 * without a lock because it stays as built until destruction.
 */
#include "core/mcp/mcp_hub.h"

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/mcp/mcp_server_plugin.h"
#include "core/mcp/mcp_server_runner.h"
#include "core/mcp/mcp_tool_names.h"
#include "core/util/exit_joined_threads.h"

namespace quorvel {

namespace {

// How often a wait for the servers looks at its cancellation token.
constexpr std::chrono::milliseconds kCancelPoll{50};

McpServerStatus problem_status(const McpConfigProblem& problem) {
  McpServerStatus status;
  status.name = problem.server;
  status.state = McpServerState::kFailed;
  status.reason = problem.reason;
  return status;
}

std::string problem_line(const McpConfigProblem& problem) {
  // A problem without a server name concerns the configuration as a whole, so no server is blamed.
  if (problem.server.empty()) return "❌ mcp.json 有误: " + problem.reason;
  return "❌ MCP 服务器 " + problem.server + " 的配置有误: " + problem.reason;
}

}  // namespace

class McpHub::Servers {
 public:
  Servers(McpConfig config, LogCallback log, McpHubOptions options)
      : log_(std::move(log)), options_(std::move(options)) {
    for (const McpConfigProblem& problem : config.problems) {
      if (log_) log_(problem_line(problem), level::kError);
    }
    McpServerRunner::Settings settings;
    settings.log = log_;
    settings.max_restarts = options_.max_restarts;
    settings.first_restart_delay = options_.first_restart_delay;
    for (McpServerConfig& server : config.servers) {
      Entry entry;
      if (server.disabled) {
        entry.disabled = McpServerStatus{server.name, McpServerState::kDisabled, 0, {}, {}, 0};
      } else {
        // The callback keeps a raw `this`, so a runner must not outlive this object. changed()
        // does not read entries_, which this loop is still filling.
        entry.runner = std::make_unique<McpServerRunner>(std::move(server), settings, [this] { changed(); });
      }
      entries_.push_back(std::move(entry));
    }
    // Problems come after the configured servers, so statuses() lists them last.
    for (const McpConfigProblem& problem : config.problems) {
      Entry entry;
      entry.disabled = problem_status(problem);
      entries_.push_back(std::move(entry));
    }
  }

  ~Servers() {
    // Tells every runner to stop before the first one is destroyed, so none has to wait for its
    // signal until its predecessor is gone.
    stop();
    // The runners end before the members their change reports use.
    entries_.clear();
  }
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  // Every runner stopped; they end (shutting their servers down, each on its own thread) when
  // this object is destroyed.
  void stop() {
    {
      // Waits for listeners under way, so none runs once the hub is gone.
      const std::unique_lock lock(listeners_mutex_);
      stopping_ = true;
      listeners_.clear();
    }
    // Done after the lock is released: a runner that reports a change while stopping needs the
    // shared lock in changed().
    for (Entry& entry : entries_) {
      if (entry.runner) entry.runner->stop();
    }
  }

  std::vector<McpServerStatus> statuses() const {
    std::vector<McpServerStatus> statuses;
    for (const Entry& entry : entries_)
      statuses.push_back(entry.runner ? entry.runner->status() : entry.disabled);
    return statuses;
  }

  void on_change(std::function<void()> listener) {
    const std::unique_lock lock(listeners_mutex_);
    // Once stopping has begun, a new listener is dropped without notice.
    if (!stopping_) listeners_.push_back(std::move(listener));
  }

  bool starting() const {
    for (const Entry& entry : entries_) {
      if (entry.runner && entry.runner->status().state == McpServerState::kStarting) return true;
    }
    return false;
  }

  // True means that no server is starting any more, not that all are running: a failed one counts
  // as settled too. The state is checked before the deadline, so a zero limit still gives a valid
  // answer. Without a change, a limit of 120 ms is slept in steps of 50, 50 and 20 ms.
  bool wait_until_started(std::chrono::milliseconds limit, const CancellationToken& cancel) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(wait_mutex_);
    for (;;) {
      if (!starting()) return true;
      if (cancel.cancelled()) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kCancelPoll));
    }
  }

  PluginList ready_plugins(const std::vector<std::string>& taken) const {
    struct Ready {
      std::string server;
      std::shared_ptr<McpClient> client;
      std::vector<McpToolInfo> tools;
    };
    std::vector<Ready> ready;
    std::vector<std::pair<std::string, std::string>> server_tools;
    for (const Entry& entry : entries_) {
      if (!entry.runner) continue;
      std::shared_ptr<McpClient> client = entry.runner->ready_client();
      if (!client) continue;
      // This entry's own tool list serves both the naming and the plugin below, so the two passes
      // count the same tools.
      Ready server{entry.runner->name(), client, client->tools()};
      for (const McpToolInfo& tool : server.tools) server_tools.emplace_back(server.server, tool.name);
      ready.push_back(std::move(server));
    }
    const std::vector<McpToolName> names = offered_tool_names(server_tools, taken);
    PluginList plugins;
    // Names come back in the order of server_tools, across all servers. With two ready servers of
    // 2 and 3 tools, the first takes names 0 and 1, the second 2 to 4.
    std::size_t next_name = 0;
    for (Ready& server : ready) {
      std::vector<McpOfferedTool> offered;
      for (McpToolInfo& tool : server.tools)
        offered.push_back({names.at(next_name++).offered, std::move(tool)});
      auto plugin = std::make_shared<McpServerPlugin>(server.server, std::move(server.client),
                                                      std::move(offered), options_.save_dir);
      plugin->on_load(log_);
      plugins.push_back(std::move(plugin));
    }
    return plugins;
  }

  void restart(const std::string& name) {
    for (Entry& entry : entries_) {
      if (entry.runner && entry.runner->name() == name) entry.runner->restart();
    }
  }

 private:
  // A running server, or the fixed status of a disabled entry or a problem.
  struct Entry {
    std::unique_ptr<McpServerRunner> runner;
    McpServerStatus disabled;
  };

  // Taking and releasing wait_mutex_ waits out a caller that has checked the states but does not
  // sleep yet; otherwise the notification could fall into that gap and be missed. Listeners run on
  // the reporting thread under the shared lock, so they must not call on_change() or destroy the
  // hub, which need it exclusively.
  void changed() {
    { const std::lock_guard lock(wait_mutex_); }
    changed_.notify_all();
    const std::shared_lock lock(listeners_mutex_);
    if (stopping_) return;
    for (const auto& listener : listeners_) listener();
  }

  LogCallback log_;
  McpHubOptions options_;
  std::vector<Entry> entries_;  // fixed after construction
  // Guards no data; it only orders the check in wait_until_started() against the notification.
  mutable std::mutex wait_mutex_;
  mutable std::condition_variable changed_;
  std::shared_mutex listeners_mutex_;
  bool stopping_ = false;
  std::vector<std::function<void()>> listeners_;
};

McpHub::McpHub(McpConfig config, LogCallback log, McpHubOptions options)
    : servers_(std::make_unique<Servers>(std::move(config), std::move(log), std::move(options))) {}

McpHub::~McpHub() {
  // Runs here, not in the deferred part, so no listener is called after the destructor returns.
  // The shared_ptr makes the closure copyable, and the reset ends the servers when the closure
  // runs; their destructor then repeats stop() with no listeners left.
  servers_->stop();
  // A server that ignores the end of its input and SIGTERM takes the transport's waits to go; the
  // thread destroying the hub (the UI thread, often) does not wait for that.
  run_joined_at_exit(
      [servers = std::shared_ptr<Servers>(std::move(servers_))]() mutable { servers.reset(); });
}

std::vector<McpServerStatus> McpHub::statuses() const {
  return servers_->statuses();
}

void McpHub::on_change(std::function<void()> listener) {
  servers_->on_change(std::move(listener));
}

bool McpHub::starting() const {
  return servers_->starting();
}

bool McpHub::wait_until_started(std::chrono::milliseconds limit, const CancellationToken& cancel) const {
  return servers_->wait_until_started(limit, cancel);
}

PluginList McpHub::ready_plugins(const std::vector<std::string>& taken) const {
  return servers_->ready_plugins(taken);
}

void McpHub::restart(const std::string& name) {
  servers_->restart(name);
}

}  // namespace quorvel
