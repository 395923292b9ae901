#include "support/scoped_working_dir.h"

#include <system_error>

namespace quorvel::testing {

ScopedWorkingDir::ScopedWorkingDir(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(directory);
}

ScopedWorkingDir::~ScopedWorkingDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace quorvel::testing
