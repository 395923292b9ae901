#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::pyhost {

// The one embedded interpreter of the process. It is started on first use and never finalized:
// plugin objects, their threads and the engines that own them may outlive any point where
// finalizing would be safe.
class PythonRuntime {
 public:
  static PythonRuntime& instance();

  // Starts the interpreter unless it runs. The thread that starts it releases the GIL again; every
  // later call into Python takes it. A failed start is raised now and at every later call, since
  // an interpreter cannot be started twice.
  void ensure_started(const std::optional<std::filesystem::path>& python_home);
  bool started() const;

 private:
  PythonRuntime() = default;

  mutable std::mutex mutex_;
  bool started_ = false;
  std::optional<std::string> failure_;
};

}  // namespace quorvel::pyhost
