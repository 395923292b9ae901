#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mcp/mcp_config_file.h"
#include "core/plugins/base_plugin.h"
#include "core/plugins/tool_source.h"
#include "core/util/cancellation.h"
#include "core/util/log.h"

namespace quorvel {

enum class McpServerState { kStarting, kReady, kFailed, kDisabled };

struct McpServerStatus {
  std::string name;
  McpServerState state = McpServerState::kStarting;
  std::size_t tool_count = 0;  // kReady
  std::string reason;          // kFailed: why, in the user's language
  std::string log_tail;        // the server's last log lines
  int restarts = 0;
};

struct McpHubOptions {
  // Where results' images and files are saved; empty: not saved.
  std::filesystem::path save_dir;
  int max_restarts = 3;
  std::chrono::milliseconds first_restart_delay{1000};  // doubles each time
};

// Every server of one mcp.json, for one engine. Construction returns at once: the enabled servers
// start in parallel on threads of the hub's own. Destruction shuts them down in parallel and never
// waits longer than the servers' short shutdown waits.
class McpHub : public ToolSource {
 public:
  McpHub(McpConfig config, LogCallback log, McpHubOptions options = {});
  ~McpHub();
  McpHub(const McpHub&) = delete;
  McpHub& operator=(const McpHub&) = delete;

  // Every server of the configuration (disabled ones included) and every entry that had a problem
  // (as kFailed), in the file's order.
  std::vector<McpServerStatus> statuses() const;
  // Called from any thread after any status changes.
  void on_change(std::function<void()> listener);

  bool starting() const override;
  // Waits while a server is starting, at most `limit`; false when it gave up (limit or cancel).
  bool wait_until_started(std::chrono::milliseconds limit, const CancellationToken& cancel) const override;

  // One plugin per ready server, named by its key, whose tools are offered as "{server}__{tool}"
  // (unique, and none equal to a name in `taken`). A snapshot: later changes need a new call.
  PluginList ready_plugins(const std::vector<std::string>& taken) const override;

  // Stops the server (if running) and starts it afresh, restart count cleared.
  void restart(const std::string& name);

 private:
  class Servers;
  std::unique_ptr<Servers> servers_;
};

}  // namespace quorvel
