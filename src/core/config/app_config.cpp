#include "core/config/app_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "core/config/settings_file.h"
#include "core/platform/secret_environment.h"
#include "core/platform/user_directories.h"
#include "core/plugins/plugin_loader.h"
#include "core/util/json.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::optional<Json> read_config_object(const fs::path& config_file) {
  const std::optional<std::string> content = read_settings_file(config_file);
  if (!content) return std::nullopt;
  // A byte-order mark makes the file unreadable as JSON; the parser would otherwise skip it.
  if (content->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json parsed = Json::parse(*content, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// A missing member or one of another type leaves the field alone, but an empty string counts as
// text and replaces it.
void take_text(const Json& config, const char* key, std::string& field) {
  const auto found = config.find(key);
  if (found != config.end() && found->is_string()) field = found->get<std::string>();
}

bool is_writable_directory(const fs::path& directory) {
  return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

// Only the last level is the program's own; a missing ~/.config is made too, as private as the
// base directory rules ask.
void make_private_directory(const fs::path& directory) {
  std::error_code error;
  if (directory.empty() || directory == directory.parent_path() || fs::is_directory(directory, error)) return;
  make_private_directory(directory.parent_path());
  ::mkdir(directory.c_str(), 0700);
}

}  // namespace

StartupSettings StartupSettings::from_environment() {
  StartupSettings settings;
  if (const char* url = std::getenv("QUORVEL_API_URL")) settings.endpoint.api_url = url;
  if (const char* model = std::getenv("QUORVEL_MODEL")) settings.endpoint.model_name = model;
  if (auto key = take_secret_from_environment("QUORVEL_API_KEY")) settings.endpoint.api_key = *std::move(key);
  if (auto password = take_secret_from_environment("QUORVEL_LOGIN_PASSWORD")) {
    settings.login_password = *std::move(password);
  }
  return settings;
}

fs::path settings_directory_for(const SettingsPlace& place) {
  std::error_code error;
  const bool beside_executable = fs::equivalent(place.resource_base, place.executable_dir, error);
  if (beside_executable && is_writable_directory(place.resource_base)) return place.resource_base;
  const fs::path xdg = place.xdg_config_home;
  const fs::path directory = (xdg.is_absolute() ? xdg : place.home / ".config") / "quorvel";
  make_private_directory(directory);
  return directory;
}

fs::path settings_directory() {
  return settings_directory_for(
      {resource_base_dir(), executable_dir(), environment_value("XDG_CONFIG_HOME"), home_directory()});
}

fs::path config_file_path() {
  return settings_directory() / "config.json";
}

void load_config(const fs::path& config_file, ModelEndpoint& endpoint) {
  const std::optional<Json> config = read_config_object(config_file);
  if (!config) return;
  take_text(*config, "api_key", endpoint.api_key);
  take_text(*config, "api_url", endpoint.api_url);
  take_text(*config, "model_name", endpoint.model_name);
}

std::vector<std::string> load_plugin_config(const fs::path& config_file) {
  const std::optional<Json> config = read_config_object(config_file);
  if (!config) return {};
  const auto found = config->find("custom_plugin_paths");
  if (found == config->end() || !found->is_array()) return {};
  // One stray element must not cost the user every other registered plugin at the next save.
  std::vector<std::string> paths;
  for (const Json& path : *found) {
    if (path.is_string()) paths.push_back(path.get<std::string>());
  }
  return paths;
}

std::string config_text(const ConfigContents& contents) {
  Json config = Json::object();
  config["api_key"] = contents.endpoint.api_key;
  config["api_url"] = contents.endpoint.api_url;
  config["model_name"] = contents.endpoint.model_name;
  config["custom_plugin_paths"] = Json::array();
  for (const std::string& path : contents.custom_plugin_paths) config["custom_plugin_paths"].push_back(path);
  return settings_file_text(config);
}

void save_config(const fs::path& config_file, const ConfigContents& contents) {
  std::string text;
  try {
    text = config_text(contents);
  } catch (const Json::exception& error) {
    throw std::runtime_error("无法写入 " + config_file.string() + ": " + error.what());
  }
  replace_settings_file(config_file, text);
}

}  // namespace quorvel
