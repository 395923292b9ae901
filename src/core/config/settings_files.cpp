#include "core/config/settings_files.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

fs::path beside(const fs::path& config_file, const char* name) {
  return config_file.has_parent_path() ? config_file.parent_path() / name : fs::path(name);
}

}  // namespace

fs::path permissions_file_beside(const fs::path& config_file) {
  return beside(config_file, "permissions.json");
}

fs::path mcp_file_beside(const fs::path& config_file) {
  return beside(config_file, "mcp.json");
}

fs::path model_options_file_beside(const fs::path& config_file) {
  return beside(config_file, "model_options.json");
}

fs::path learned_windows_file_beside(const fs::path& config_file) {
  return beside(config_file, "context_windows.json");
}

std::vector<fs::path> settings_files_beside(const fs::path& config_file) {
  return {config_file, permissions_file_beside(config_file), mcp_file_beside(config_file),
          model_options_file_beside(config_file), learned_windows_file_beside(config_file)};
}

}  // namespace quorvel
