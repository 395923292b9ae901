#pragma once

#include <spawn.h>

#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace quorvel {

// The file actions and attributes of one posix_spawn, released by their owner.
class SpawnFileActions {
 public:
  SpawnFileActions() {
    if (const int error = posix_spawn_file_actions_init(&actions_); error != 0)
      throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (const int error = posix_spawnattr_init(&attributes_); error != 0)
      throw std::system_error(error, std::generic_category(), "posix_spawnattr_init");
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Our environment with `overrides` put in place of (or beside) the variables of the same names, as
// the envp of a spawn.
class SpawnEnvironment {
 public:
  explicit SpawnEnvironment(const std::map<std::string, std::string>& overrides) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (!overrides.contains(std::string(variable.substr(0, variable.find('=')))))
        entries_.emplace_back(variable);
    }
    for (const auto& [name, value] : overrides) entries_.push_back(name + "=" + value);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  SpawnEnvironment(const SpawnEnvironment&) = delete;
  SpawnEnvironment& operator=(const SpawnEnvironment&) = delete;

  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace quorvel
