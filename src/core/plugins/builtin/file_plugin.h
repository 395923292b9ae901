#pragma once

#include <filesystem>
#include <string>

#include "core/plugins/base_plugin.h"

namespace quorvel {

// Files and folders for the model, every path confined to the workspace `agent_workspace` under
// the current working directory.
class FilePlugin : public BasePlugin {
 public:
  std::string name() const override { return "File Manager"; }
  std::string description() const override;
  // Shows the workspace path as it is now.
  Json get_tools_definition() override;
  // Creates the workspace if needed; the tools keep the path of this moment.
  ToolMap get_tools_map() override;

 private:
  static ToolSet tools(const std::filesystem::path& base_dir);
};

}  // namespace quorvel
