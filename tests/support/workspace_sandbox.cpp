/*
 * Runs a test inside a temporary working directory and calls tools by name, throwing when the tool
 * is missing or its result is not a string.
 */
#include "support/workspace_sandbox.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::testing {

// Members initialise in declaration order, so the directory exists before canonical resolves it.
// Destruction runs in reverse: working_dir_ goes first, the directory last.
WorkspaceSandbox::WorkspaceSandbox() : root_(std::filesystem::canonical(dir_.path())), working_dir_(root_) {}

std::filesystem::path WorkspaceSandbox::write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path target = workspace() / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << content;
  return target;
}

std::string call_tool(const ToolMap& tools, const std::string& name, const Json& arguments) {
  const auto found = tools.find(name);
  if (found == tools.end()) throw std::logic_error("no tool " + name);
  const Json result = found->second(arguments);
  if (!result.is_string()) throw std::logic_error(name + " returned no text");
  return result.get<std::string>();
}

}  // namespace quorvel::testing
