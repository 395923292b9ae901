#include "core/plugins/plugin_loader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Skipped when a directory is scanned; a custom path that names such a file directly is not
// checked against this list.
constexpr std::array<std::string_view, 2> kIgnoreFiles = {"plugin_base.py", "__init__.py"};

bool is_ignored(const std::string& file_name) {
  return std::find(kIgnoreFiles.begin(), kIgnoreFiles.end(), file_name) != kIgnoreFiles.end();
}

// Names matching "*.py" as a shell wildcard: hidden names are not matched by "*".
bool matches_py_glob(const std::string& file_name) {
  // The size test also keeps front() off an empty name. "a.py" passes, while ".py" is long enough
  // but fails as hidden.
  return file_name.size() >= 3 && file_name.front() != '.' && file_name.ends_with(".py");
}

// Directory entries in the order the file system lists them; an unreadable directory lists nothing.
std::vector<fs::path> py_entries(const fs::path& directory) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return entries;
  // A failure midway ends the scan and keeps the entries gathered so far.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string file_name = it->path().filename().string();
    if (matches_py_glob(file_name)) entries.push_back(it->path());
  }
  return entries;
}

void log_line(const LogCallback& log, const std::string& message, const char* level) {
  if (log) log(message, level);
}

void load_builtin_module(const fs::path& entry, const LogCallback& log, const ModuleRegistry& modules,
                         PluginList& plugins) {
  const std::string file_name = entry.filename().string();
  try {
    // The file serves only as a name here, its contents are not read: "example_plugin.py" looks up
    // "plugins.example_plugin".
    const std::string module_name = "plugins." + entry.stem().string();
    const auto found = modules.find(module_name);
    // Caught below, so a file without a compiled-in module costs one error line and the scan
    // continues.
    if (found == modules.end()) throw std::runtime_error("No module named '" + module_name + "'");
    // Sorting pointers leaves the shared, const registry untouched and copies no members.
    std::vector<const ModuleMember*> members;
    for (const ModuleMember& member : found->second.members) members.push_back(&member);
    std::sort(members.begin(), members.end(),
              [](const ModuleMember* a, const ModuleMember* b) { return a->name < b->name; });
    for (const ModuleMember* member : members) {
      if (member->is_base || !member->construct) continue;
      PluginPtr plugin = member->construct();
      plugin->on_load(log);
      // Appended only after on_load returns: if it throws, this plugin and the module's later
      // members are left out, but those already appended stay.
      plugins.push_back(plugin);
      log_line(log, "✅ 已加载内置插件: " + plugin->name(), level::kSuccess);
    }
  } catch (const std::exception& error) {
    log_line(log, "❌ 加载插件 " + file_name + " 失败: " + error.what(), level::kError);
  }
}

void load_custom_path(const std::string& path_text, const LogCallback& log, PluginList& plugins,
                      const PluginEnvironment& environment) {
  const fs::path path(path_text);
  std::error_code error;
  // With an error code this does not throw; a check that fails also counts as a missing path.
  if (!fs::exists(path, error)) {
    log_line(log, "⚠️ 插件路径不存在: " + path_text, level::kWarning);
    return;
  }
  // One try covers the whole path: an exception from one file of a directory skips the files after
  // it, while plugins already appended stay.
  try {
    if (fs::is_regular_file(path) && path.extension() == ".py") {
      // No base path for a single file; files found in a directory get that directory instead.
      _load_plugin_from_file(path, log, plugins, std::nullopt, environment);
    } else if (fs::is_directory(path)) {
      for (const fs::path& entry : py_entries(path)) {
        if (is_ignored(entry.filename().string())) continue;
        // Running a named pipe or a device as code would wait on it for good.
        if (!fs::is_regular_file(entry, error)) {
          log_line(log, "⚠️ 不支持的插件路径类型: " + entry.string(), level::kWarning);
          continue;
        }
        _load_plugin_from_file(entry, log, plugins, path, environment);
      }
    } else {
      log_line(log, "⚠️ 不支持的插件路径类型: " + path_text, level::kWarning);
    }
  } catch (const std::exception& failure) {
    log_line(log, "❌ 加载自定义插件 " + path_text + " 失败: " + failure.what(), level::kError);
  }
}

}  // namespace

fs::path executable_dir() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::current_path();
  return executable.parent_path();
}

fs::path resource_base_dir_for(const fs::path& executable_dir) {
  std::error_code error;
  // The build tree first: a checkout built under a prefix must not pick up an older installed copy.
  if (fs::is_directory(executable_dir / "plugins", error)) return executable_dir;
  const fs::path installed = executable_dir.parent_path() / "share" / "quorvel";
  if (fs::is_directory(installed / "plugins", error)) return installed;
  return executable_dir;
}

fs::path resource_base_dir() {
  return resource_base_dir_for(executable_dir());
}

fs::path get_resource_path(const std::string& relative_path) {
  // An absolute argument would replace the base directory, as path's "/" operator does.
  return resource_base_dir() / relative_path;
}

PluginEnvironment PluginEnvironment::standard(PluginFileLoader file_loader) {
  return {get_resource_path("plugins"), &builtin_modules(), std::move(file_loader)};
}

PluginList load_all_plugins(const LogCallback& log_callback,
                            const std::vector<std::string>& custom_plugin_paths,
                            const PluginEnvironment& environment) {
  PluginList plugins;
  log_line(log_callback, "🔍 正在扫描插件目录: " + environment.plugins_dir.string(), level::kInfo);
  // Static so the reference below stays valid; null modules then act as an empty registry, and
  // each built-in lookup logs an error.
  static const ModuleRegistry kNoModules;
  const ModuleRegistry& modules = environment.modules != nullptr ? *environment.modules : kNoModules;
  for (const fs::path& entry : py_entries(environment.plugins_dir)) {
    if (is_ignored(entry.filename().string())) continue;
    load_builtin_module(entry, log_callback, modules, plugins);
  }
  for (const std::string& path : custom_plugin_paths)
    load_custom_path(path, log_callback, plugins, environment);
  return plugins;
}

void _load_plugin_from_file(const fs::path& plugin_file, const LogCallback& log_callback,
                            PluginList& plugins_list, const std::optional<fs::path>& base_path,
                            const PluginEnvironment& environment) {
  // With no loader set, the file is reported as an error and the list stays unchanged.
  if (environment.file_loader) {
    environment.file_loader(plugin_file, log_callback, plugins_list, base_path);
    return;
  }
  log_line(log_callback,
           "❌ 加载插件文件 " + plugin_file.string() + " 失败: 此版本尚不支持运行 Python 插件文件",
           level::kError);
}

}  // namespace quorvel
