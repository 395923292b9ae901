#include "core/permissions/permission_store.h"

#include <stdexcept>

#include "core/config/app_config.h"
#include "core/config/settings_file.h"
#include "core/util/ascii.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The reason a file's JSON cannot serve as permissions, or nothing when it can.
std::optional<std::string> settings_from_json(const Json& file, PermissionSettings& settings) {
  if (!file.is_object()) return "内容不是 JSON 对象";
  if (const auto mode = file.find("mode"); mode != file.end()) {
    const std::optional<PermissionMode> parsed =
        mode->is_string() ? parse_permission_mode(ascii_lower(mode->get_ref<const std::string&>()))
                          : std::nullopt;
    if (!parsed) return "mode 必须是 \"auto\"、\"dangerous\" 或 \"all\"，而不是 " + to_json_text(*mode);
    settings.mode = *parsed;
  }
  if (const auto sandbox = file.find("sandbox"); sandbox != file.end()) {
    const std::optional<SandboxLevel> parsed =
        sandbox->is_string() ? parse_sandbox_level(ascii_lower(sandbox->get_ref<const std::string&>()))
                             : std::nullopt;
    if (!parsed) {
      return "sandbox 必须是 \"guard\"、\"strict\" 或 \"off\"，而不是 " + to_json_text(*sandbox);
    }
    settings.sandbox = *parsed;
  }
  if (const auto network = file.find("sandbox_network"); network != file.end()) {
    if (!network->is_boolean())
      return "sandbox_network 必须是 true 或 false，而不是 " + to_json_text(*network);
    settings.sandbox_network = network->get<bool>();
  }
  if (const auto rules = file.find("rules"); rules != file.end()) {
    if (!rules->is_object()) return "rules 必须是 JSON 对象";
    for (const auto& [tool, rule] : rules->items()) {
      const std::optional<PermissionRule> parsed =
          rule.is_string() ? parse_permission_rule(ascii_lower(rule.get_ref<const std::string&>()))
                           : std::nullopt;
      if (!parsed) {
        return "工具 " + tool + " 的规则必须是 \"allow\"、\"ask\" 或 \"deny\"，而不是 " + to_json_text(rule);
      }
      settings.rules[tool] = *parsed;
    }
  }
  return std::nullopt;
}

// The file as JSON, with the reason when it cannot be used; nothing when it does not exist.
struct FileContents {
  Json json;
  std::optional<std::string> problem;
};

std::optional<FileContents> read_contents(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return std::nullopt;
  const std::optional<std::string> text = read_settings_file(file);
  if (!text) return FileContents{{}, "无法读取文件"};
  // Notepad writes one.
  const std::string_view body = std::string_view(*text).substr(text->starts_with("\xEF\xBB\xBF") ? 3 : 0);
  try {
    return FileContents{Json::parse(body), std::nullopt};
  } catch (const Json::exception& parse_error) {
    return FileContents{{}, std::string("不是有效的 JSON: ") + parse_error.what()};
  }
}

void write_json(const fs::path& file, const Json& contents) {
  replace_settings_file(file, settings_file_text(contents));
}

}  // namespace

fs::path permissions_file_path() {
  return permissions_file_beside(config_file_path());
}

LoadedPermissions read_permissions_file(const fs::path& file) {
  const std::optional<FileContents> contents = read_contents(file);
  if (!contents) return {};
  LoadedPermissions loaded;
  loaded.problem = contents->problem;
  if (!loaded.problem) loaded.problem = settings_from_json(contents->json, loaded.settings);
  if (loaded.problem) loaded.settings = strict_permissions();
  return loaded;
}

PermissionSettings strict_permissions() {
  // The programs of the tools get the strictest level too: a misspelt "strict" must not loosen it.
  return {PermissionMode::all, {}, SandboxLevel::strict, true};
}

std::string permissions_problem_notice(const fs::path& file, const std::string& problem) {
  return "工具权限文件 " + file.string() + " 有误（" + problem +
         "）。在修正之前，每次调用工具都会先询问你；文件保持原样。";
}

Json permissions_json(const PermissionSettings& settings) {
  Json rules = Json::object();
  for (const auto& [tool, rule] : settings.rules) rules[tool] = permission_rule_name(rule);
  Json file{{"mode", permission_mode_name(settings.mode)}, {"rules", std::move(rules)}};
  // The default level is not written, so that a file made before it existed keeps its form.
  if (settings.sandbox != SandboxLevel::guard) file["sandbox"] = sandbox_level_name(settings.sandbox);
  if (!settings.sandbox_network) file["sandbox_network"] = false;
  return file;
}

std::shared_ptr<PermissionStore> PermissionStore::open(fs::path file, const LogCallback& log) {
  LoadedPermissions loaded = read_permissions_file(file);
  if (loaded.problem && log)
    log("⚠️ " + permissions_problem_notice(file, *loaded.problem), level::kWarning);
  auto store = std::make_shared<PermissionStore>(std::move(file), std::move(loaded.settings));
  store->log_ = log;
  store->problem_ = std::move(loaded.problem);
  return store;
}

PermissionStore::PermissionStore(fs::path file, PermissionSettings settings)
    : file_(std::move(file)), settings_(std::move(settings)) {}

PermissionSettings PermissionStore::settings() const {
  const std::lock_guard lock(mutex_);
  if (problem_) {
    LoadedPermissions again = read_permissions_file(file_);
    if (!again.problem) {
      // The user's own choices of this run, made while the file was broken, stay on top.
      for (const auto& [tool, rule] : settings_.rules) again.settings.rules.insert_or_assign(tool, rule);
      settings_ = std::move(again.settings);
      problem_.reset();
      if (log_) log_("✅ 工具权限文件 " + file_.string() + " 已修正，其中的设置现在生效", level::kInfo);
    }
  }
  return settings_;
}

std::optional<std::string> PermissionStore::problem_notice() const {
  const std::lock_guard lock(mutex_);
  if (!problem_) return std::nullopt;
  return permissions_problem_notice(file_, *problem_);
}

void PermissionStore::set_rule(const std::string& tool_name, PermissionRule rule) {
  const std::lock_guard lock(mutex_);
  settings_.rules[tool_name] = rule;
  std::optional<FileContents> contents = read_contents(file_);
  if (contents && contents->problem) {
    throw std::runtime_error("工具权限文件 " + file_.string() + " 已损坏，未写入: " + *contents->problem);
  }
  PermissionSettings on_disk;
  if (contents) {
    if (auto problem = settings_from_json(contents->json, on_disk)) {
      throw std::runtime_error("工具权限文件 " + file_.string() + " 已损坏，未写入: " + *problem);
    }
  } else {
    contents = FileContents{permissions_json(settings_), std::nullopt};
    on_disk = settings_;
  }
  // Members the program does not know are kept as they are.
  Json& file = contents->json;
  if (!file.contains("mode")) file["mode"] = permission_mode_name(on_disk.mode);
  if (!file.contains("rules")) file["rules"] = Json::object();
  file["rules"][tool_name] = permission_rule_name(rule);
  write_json(file_, file);
  on_disk.rules[tool_name] = rule;
  settings_ = std::move(on_disk);
}

void PermissionStore::replace(const PermissionSettings& settings) {
  const std::lock_guard lock(mutex_);
  write_json(file_, permissions_json(settings));
  settings_ = settings;
  problem_.reset();
}

}  // namespace quorvel
