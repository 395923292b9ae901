#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/plugins/base_plugin.h"
#include "core/util/cancellation.h"

namespace quorvel {

// Plugins that come and go while an engine lives (the MCP servers of mcp.json): what the engine needs
// of them, so it knows nothing of where they come from. Callable from any thread.
class ToolSource {
 public:
  virtual ~ToolSource() = default;

  // Whether some of its plugins are still on their way.
  virtual bool starting() const = 0;
  // Waits while plugins are on their way, at most `limit`; false when it gave up (limit or cancel).
  virtual bool wait_until_started(std::chrono::milliseconds limit, const CancellationToken& cancel) const = 0;
  // The plugins ready now, their tools named apart from every name in `taken`. A snapshot: later
  // changes need a new call.
  virtual PluginList ready_plugins(const std::vector<std::string>& taken) const = 0;
};

}  // namespace quorvel
