#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/config/settings_files.h"
#include "core/util/json.h"

namespace quorvel {

// Whether the model is asked to think before it answers: "off" and "on" send the service's own
// switch, "auto" sends nothing and leaves it to the service.
enum class ThinkingMode { off, on, automatic };
enum class ReasoningEffort { high, max };

// model_options.json beside config.json: how the model is asked, beyond the endpoint.
struct ModelOptions {
  ThinkingMode thinking = ThinkingMode::off;
  ReasoningEffort reasoning_effort = ReasoningEffort::high;
  // Every other member of the file, kept as it was when the file is written again.
  Json other_members = Json::object();
};

// "on", "off", "auto"; "high", "max".
std::string thinking_mode_name(ThinkingMode mode);
std::optional<ThinkingMode> thinking_mode_named(const std::string& name);
std::string reasoning_effort_name(ReasoningEffort effort);

// model_options.json in the directory that holds config.json.
std::filesystem::path model_options_file_path();

struct LoadedModelOptions {
  ModelOptions options;
  // Why the file could not be read as this form (Chinese); empty when it was read or is missing.
  std::string problem;
};

// A missing file gives the defaults; a file that cannot be read as this form gives the defaults and
// says why. Never throws.
LoadedModelOptions load_model_options(const std::filesystem::path& file);

// Replaces the file (atomic, owner-only), keeping `other_members`. Throws std::runtime_error naming
// the file and the reason.
void save_model_options(const std::filesystem::path& file, const ModelOptions& options);

}  // namespace quorvel
