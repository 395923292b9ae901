#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kDefaultApiUrl = "https://api.deepseek.com/chat/completions";
inline constexpr const char* kDefaultModelName = "deepseek-chat";

// The settings the program starts with, before config.json is laid over them.
struct StartupSettings {
  std::string api_key;
  std::string api_url = kDefaultApiUrl;
  std::string model_name = kDefaultModelName;

  // QUORVEL_API_KEY, QUORVEL_API_URL and QUORVEL_MODEL, each read once; unset ones keep the defaults.
  static StartupSettings from_environment();
};

// config.json in the resource base directory.
std::filesystem::path config_file_path();

// Lays the file's api_key, api_url and model_name over `settings`. A missing, unreadable or invalid
// file, or a member of another JSON type, leaves the values as they are.
void load_config(const std::filesystem::path& config_file, StartupSettings& settings);

// The file's custom plugin paths; empty when the file or the member is missing or not readable.
std::vector<std::string> load_plugin_config(const std::filesystem::path& config_file);

}  // namespace quorvel
