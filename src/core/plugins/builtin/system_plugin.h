#pragma once

#include <memory>

#include "core/platform/system_info.h"
#include "core/plugins/base_plugin.h"

namespace quorvel {

// Machine facts for the model: host, memory, disks, the busiest processes, CPU load. Never logs.
class SystemPlugin : public ToolSetPlugin {
 public:
  explicit SystemPlugin(std::shared_ptr<SystemInfo> facility = shared_system_info());

  std::string name() const override { return "System Info"; }
  std::string description() const override;

  std::string get_system_info() const;
  std::string get_memory_info() const;
  std::string get_disk_info() const;
  // `limit` cuts the sorted list as a slice end would: null keeps all, a negative count drops
  // that many from the end.
  std::string get_processes(const Json& limit = 20) const;
  // Blocks for the one-second load sample.
  std::string get_cpu_info() const;

 private:
  ToolSet tools(ToolsFor purpose) override;

  std::shared_ptr<SystemInfo> facility_;
};

}  // namespace quorvel
