#include "core/config/model_options.h"

#include <stdexcept>

#include "core/config/app_config.h"
#include "core/config/settings_file.h"
#include "core/util/ascii.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kThinkingMember = "thinking";
constexpr const char* kEffortMember = "reasoning_effort";
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

std::optional<ReasoningEffort> reasoning_effort_named(const std::string& name) {
  if (name == "high") return ReasoningEffort::high;
  if (name == "max") return ReasoningEffort::max;
  return std::nullopt;
}

}  // namespace

std::string thinking_mode_name(ThinkingMode mode) {
  switch (mode) {
    case ThinkingMode::on:
      return "on";
    case ThinkingMode::automatic:
      return "auto";
    case ThinkingMode::off:
      break;
  }
  return "off";
}

std::optional<ThinkingMode> thinking_mode_named(const std::string& name) {
  if (name == "off") return ThinkingMode::off;
  if (name == "on") return ThinkingMode::on;
  if (name == "auto") return ThinkingMode::automatic;
  return std::nullopt;
}

std::string reasoning_effort_name(ReasoningEffort effort) {
  return effort == ReasoningEffort::max ? "max" : "high";
}

fs::path model_options_file_path() {
  return model_options_file_beside(config_file_path());
}

LoadedModelOptions load_model_options(const fs::path& file) {
  LoadedModelOptions loaded;
  std::optional<std::string> content = read_settings_file(file);
  if (!content) return loaded;
  // Editors on other systems write a byte-order mark; it says nothing about the settings.
  if (content->starts_with(kByteOrderMark)) content->erase(0, 3);
  Json parsed = Json::parse(*content, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    loaded.problem = file.string() + " 不是有效的 JSON 对象，已使用默认设置";
    return loaded;
  }
  for (auto& [name, value] : parsed.items()) {
    if (name == kThinkingMember && value.is_string()) {
      if (const auto mode = thinking_mode_named(ascii_lower(value.get<std::string>()))) {
        loaded.options.thinking = *mode;
        continue;
      }
      loaded.problem = file.string() + " 中 \"thinking\" 只能是 \"on\"、\"off\" 或 \"auto\"";
    } else if (name == kEffortMember && value.is_string()) {
      if (const auto effort = reasoning_effort_named(ascii_lower(value.get<std::string>()))) {
        loaded.options.reasoning_effort = *effort;
        continue;
      }
      loaded.problem = file.string() + " 中 \"reasoning_effort\" 只能是 \"high\" 或 \"max\"";
    } else if (name == kThinkingMember || name == kEffortMember) {
      loaded.problem = file.string() + " 中 \"" + name + "\" 应为文本";
    }
    // Members this version does not know, and values it could not read, stay for the next write.
    loaded.options.other_members[name] = value;
  }
  return loaded;
}

void save_model_options(const fs::path& file, const ModelOptions& options) {
  Json settings = Json::object();
  settings[kThinkingMember] = thinking_mode_name(options.thinking);
  settings[kEffortMember] = reasoning_effort_name(options.reasoning_effort);
  for (const auto& [name, value] : options.other_members.items()) {
    if (name != kThinkingMember && name != kEffortMember) settings[name] = value;
  }
  replace_settings_file(file, settings_file_text(settings));
}

}  // namespace quorvel
