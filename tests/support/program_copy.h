#pragma once

#include <filesystem>

#include "support/temp_dir.h"

namespace quorvel::testing {

// Copies a built program of ours and its plugins/ folder into `dir`/bin, so that the config.json
// beside the copy is the test's own. Returns the copy's path.
std::filesystem::path install_program_copy(const TempDir& dir, const std::filesystem::path& built);

}  // namespace quorvel::testing
