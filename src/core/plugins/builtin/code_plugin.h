#pragma once

#include <string>

#include "core/plugins/base_plugin.h"

namespace quorvel {

// Runs Python code and shell commands for the model, with the workspace as working directory and
// a time-out.
class CodePlugin : public ToolSetPlugin {
 public:
  std::string name() const override { return "Code Executor"; }
  std::string description() const override {
    return "用于执行Python代码和Shell命令。注意：代码在安全的工作区目录中执行。";
  }

 private:
  // The map creates the workspace if needed; its tools keep the path of that moment.
  ToolSet tools(ToolsFor purpose) override;
};

}  // namespace quorvel
