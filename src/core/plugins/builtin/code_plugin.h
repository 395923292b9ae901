#pragma once

#include <filesystem>
#include <string>

#include "core/plugins/base_plugin.h"

namespace quorvel {

// Runs Python code and shell commands for the model, with the workspace as working directory and
// a time-out.
class CodePlugin : public BasePlugin {
 public:
  std::string name() const override { return "Code Executor"; }
  std::string description() const override {
    return "用于执行Python代码和Shell命令。注意：代码在安全的工作区目录中执行。";
  }
  Json get_tools_definition() override;
  // Creates the workspace if needed; the tools keep the path of this moment.
  ToolMap get_tools_map() override;

 private:
  static ToolSet tools(const std::filesystem::path& workspace);
};

}  // namespace quorvel
