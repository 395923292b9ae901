#include "config/app_config.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "plugins/plugin_loader.h"
#include "util/json.h"

namespace quorvel {

namespace {

std::optional<Json> read_config_object(const std::filesystem::path& config_file) {
  std::ifstream in(config_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  // A byte-order mark makes the file unreadable as JSON; the parser would otherwise skip it.
  if (content.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json parsed = Json::parse(content, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

void take_text(const Json& config, const char* key, std::string& field) {
  const auto found = config.find(key);
  if (found != config.end() && found->is_string()) field = found->get<std::string>();
}

}  // namespace

StartupSettings StartupSettings::from_environment() {
  StartupSettings settings;
  if (const char* key = std::getenv("QUORVEL_API_KEY")) settings.api_key = key;
  if (const char* url = std::getenv("QUORVEL_API_URL")) settings.api_url = url;
  if (const char* model = std::getenv("QUORVEL_MODEL")) settings.model_name = model;
  return settings;
}

std::filesystem::path config_file_path() { return get_resource_path("config.json"); }

void load_config(const std::filesystem::path& config_file, StartupSettings& settings) {
  const std::optional<Json> config = read_config_object(config_file);
  if (!config) return;
  take_text(*config, "api_key", settings.api_key);
  take_text(*config, "api_url", settings.api_url);
  take_text(*config, "model_name", settings.model_name);
}

std::vector<std::string> load_plugin_config(const std::filesystem::path& config_file) {
  const std::optional<Json> config = read_config_object(config_file);
  if (!config) return {};
  const auto found = config->find("custom_plugin_paths");
  if (found == config->end() || !found->is_array()) return {};
  std::vector<std::string> paths;
  for (const Json& path : *found) {
    if (!path.is_string()) return {};
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

}  // namespace quorvel
