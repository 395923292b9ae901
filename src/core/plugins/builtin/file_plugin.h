#pragma once

#include <string>

#include "core/plugins/base_plugin.h"

namespace quorvel {

// Files and folders for the model, every path confined to the workspace `agent_workspace` under
// the current working directory.
class FilePlugin : public ToolSetPlugin {
 public:
  std::string name() const override { return "File Manager"; }
  std::string description() const override;

 private:
  // The definitions show the workspace path as it is now; the map creates the workspace if needed
  // and its tools keep the path of that moment.
  ToolSet tools(ToolsFor purpose) override;
};

}  // namespace quorvel
