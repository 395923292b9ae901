#pragma once

#include <filesystem>
#include <string>

#include "core/plugins/tool.h"
#include "core/util/json.h"
#include "support/scoped_working_dir.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// A fresh temporary directory made the working directory, so that plugins place their workspace
// `agent_workspace` in it. Everything goes when the object does.
class WorkspaceSandbox {
 public:
  WorkspaceSandbox();

  // The working directory, physical path.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path workspace() const { return root_ / "agent_workspace"; }
  // Writes a file below the workspace, creating directories on the way.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  ScopedWorkingDir working_dir_;
};

// Calls one tool as the engine does, with the model's JSON arguments; returns the text it gave.
std::string call_tool(const ToolMap& tools, const std::string& name, const Json& arguments);

}  // namespace quorvel::testing
