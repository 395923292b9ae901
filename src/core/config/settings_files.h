#pragma once

#include <filesystem>
#include <vector>

namespace quorvel {

// Every settings file of the program lies beside config.json; these name them, in one place, so the
// guard that keeps them from the tools' programs cannot miss one.
std::filesystem::path permissions_file_beside(const std::filesystem::path& config_file);
std::filesystem::path mcp_file_beside(const std::filesystem::path& config_file);
std::filesystem::path model_options_file_beside(const std::filesystem::path& config_file);
std::filesystem::path learned_windows_file_beside(const std::filesystem::path& config_file);

// config.json and every file above, for this config.json.
std::vector<std::filesystem::path> settings_files_beside(const std::filesystem::path& config_file);

}  // namespace quorvel
