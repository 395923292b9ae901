#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/settings_files.h"
#include "core/permissions/permission_policy.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace quorvel {

std::filesystem::path permissions_file_path();

// What holds while permissions.json cannot be read: every call asks. A file the user meant to make
// stricter must never end up more permissive for a typo.
PermissionSettings strict_permissions();

// What reading permissions.json gave: its settings, or the strict ones and the reason the file could
// not be used.
struct LoadedPermissions {
  PermissionSettings settings;
  std::optional<std::string> problem;  // set when the file exists but is broken
};

// A missing file means the defaults ("auto", no rules) without a problem. A leading byte order mark
// and the case of the known words ("Deny", "All") are no problem.
LoadedPermissions read_permissions_file(const std::filesystem::path& file);

// What the user is told (a banner in the window, a line on standard error) while the file is broken.
std::string permissions_problem_notice(const std::filesystem::path& file, const std::string& problem);

// The file's form: {"mode": …, "rules": {tool: rule}}.
Json permissions_json(const PermissionSettings& settings);

// The permissions shared by every engine of a run and by whatever shows them. Thread-safe: the tool
// loop reads them on the worker thread while the window may change them.
class PermissionStore {
 public:
  // Reads the file. A broken one is reported in the run log and the strict settings hold until it
  // is fixed; it is not written over unless the user changes the rules.
  static std::shared_ptr<PermissionStore> open(std::filesystem::path file, const LogCallback& log);

  PermissionStore(std::filesystem::path file, PermissionSettings settings);

  // While the file is broken it is read again here, so that fixing it takes effect at the next call.
  PermissionSettings settings() const;
  // The notice for the user while the file is broken (see permissions_problem_notice).
  std::optional<std::string> problem_notice() const;
  const std::filesystem::path& file() const { return file_; }

  // Gives one tool its own rule and writes the file. The file is read again first, so a change made
  // there meanwhile (by hand, or by another instance of the program) is kept; a file that is broken by
  // then is left as it is and the rule holds for this run only. Throws std::runtime_error when the
  // file could not be written.
  void set_rule(const std::string& tool_name, PermissionRule rule);

  // Replaces mode and rules and writes the file, whatever it held.
  void replace(const PermissionSettings& settings);

 private:
  std::filesystem::path file_;
  LogCallback log_;
  mutable std::mutex mutex_;
  mutable PermissionSettings settings_;
  mutable std::optional<std::string> problem_;
};

}  // namespace quorvel
