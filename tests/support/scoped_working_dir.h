#pragma once

#include <filesystem>

namespace quorvel::testing {

// Makes `directory` the process's working directory until the object goes.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& directory);
  ~ScopedWorkingDir();
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace quorvel::testing
