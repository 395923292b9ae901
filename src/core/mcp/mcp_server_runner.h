#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_hub.h"
#include "core/util/log.h"

namespace quorvel {

// One server of the hub, kept running on a thread of its own: connects it, reports its state, and
// starts it again when it dies, a few times, waiting twice as long each time.
class McpServerRunner {
 public:
  struct Settings {
    LogCallback log;
    // npx may download the server first.
    std::chrono::milliseconds start_limit{std::chrono::seconds(60)};
    int max_restarts = 3;
    std::chrono::milliseconds first_restart_delay{1000};
  };

  // Starts connecting at once. `changed` is called (from the runner's thread or the client's) after
  // every change of the status, never with a lock of the runner held.
  McpServerRunner(McpServerConfig config, Settings settings, std::function<void()> changed);
  // Stops and waits for the thread, which shuts the server down.
  ~McpServerRunner();
  McpServerRunner(const McpServerRunner&) = delete;
  McpServerRunner& operator=(const McpServerRunner&) = delete;

  const std::string& name() const { return name_; }
  McpServerStatus status() const;
  // The connection while the server is ready; nullptr otherwise.
  std::shared_ptr<McpClient> ready_client() const;

  // Shuts the server down and starts it afresh, restart count cleared.
  void restart();
  // Asks the thread to shut the server down and end, without waiting for it. No log line and no
  // change is reported after this.
  void stop();

 private:
  struct Shared;
  enum class Event { kStop, kRestart, kLost };
  struct Attempt;

  void run();
  Attempt connect();
  // Waits for a stop, a restart or the loss of the connection (when `lost_counts`).
  Event wait_for_event(bool lost_counts);
  // Waits the back-off delay; false when a stop or a restart ends it first.
  bool wait_before_restart(std::chrono::milliseconds delay);
  void update(const std::function<void(McpServerStatus&)>& change);
  void log(const std::string& message, const char* level) const;

  const std::string name_;
  const McpServerConfig config_;
  const Settings settings_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace quorvel
