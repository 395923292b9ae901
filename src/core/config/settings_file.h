#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quorvel {

// The whole text of a small settings file; nothing when it is missing, is not a regular file, cannot
// be read or is far larger than any settings file.
std::optional<std::string> read_settings_file(const std::filesystem::path& file);

// A settings object as its file holds it: 2-space indentation, non-ASCII characters as they are, the
// platform's line ends and no final line break.
std::string settings_file_text(const Json& settings);

// Replaces the file as a whole: the text goes to a temporary file (mode 0600) in the same directory,
// which is synced and then renamed over the target, so a failed write leaves the old file as it was.
// Throws std::runtime_error naming the file and the reason.
void replace_settings_file(const std::filesystem::path& file, std::string_view text);

}  // namespace quorvel
