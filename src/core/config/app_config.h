#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/config/model_endpoint.h"

namespace quorvel {

// The settings the program starts with, before config.json is laid over them.
struct StartupSettings {
  ModelEndpoint endpoint;
  // What the access gate expects; empty when the deployment gives none. Never logged or shown.
  std::string login_password{};

  // QUORVEL_API_KEY, QUORVEL_API_URL, QUORVEL_MODEL and QUORVEL_LOGIN_PASSWORD, each read once; unset
  // ones keep the defaults. The key and the password are then taken out of the process environment,
  // their start-up bytes overwritten, so that the programs the tools start cannot read them there.
  static StartupSettings from_environment();
};

// The four members of config.json, in the order the file holds them.
struct ConfigContents {
  ModelEndpoint endpoint;  // api_key, api_url and model_name
  std::vector<std::string> custom_plugin_paths;
};

// What decides where the settings live.
struct SettingsPlace {
  std::filesystem::path resource_base;   // the resource base directory
  std::filesystem::path executable_dir;  // the running executable's directory
  std::string xdg_config_home;           // $XDG_CONFIG_HOME as set; empty when unset
  std::filesystem::path home;            // the user's home directory
};

// The directory of config.json, permissions.json, mcp.json and model_options.json. A build tree (the
// resource base directory is the executable's own and writable) keeps them there. An installed
// program cannot write beside itself, so it keeps them in $XDG_CONFIG_HOME/quorvel, or
// ~/.config/quorvel when that is unset or not absolute; that directory is made, mode 0700, when it
// is missing (a failure shows later, when a file is written there).
std::filesystem::path settings_directory_for(const SettingsPlace& place);

// settings_directory_for the running program and its environment.
std::filesystem::path settings_directory();

// config.json in the settings directory; every other settings file lies beside it.
std::filesystem::path config_file_path();

// Lays the file's api_key, api_url and model_name over `endpoint`. A missing, unreadable or invalid
// file, or a member of another JSON type, leaves the values as they are.
void load_config(const std::filesystem::path& config_file, ModelEndpoint& endpoint);

// The file's custom plugin paths; empty when the file or the member is missing or not readable.
// Elements that are not strings are left out; the other paths keep their order.
std::vector<std::string> load_plugin_config(const std::filesystem::path& config_file);

// The file's text: 2-space indentation, one array element per line, non-ASCII characters as they
// are, the platform's line ends and no final line break.
std::string config_text(const ConfigContents& contents);

// Replaces config.json as a whole: the text goes to a temporary file (mode 0600) in the same
// directory, which is synced and then renamed over the target, so a failed write leaves the old file
// as it was. Throws std::runtime_error naming the file and the reason.
void save_config(const std::filesystem::path& config_file, const ConfigContents& contents);

}  // namespace quorvel
