#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace quorvel {

inline void check_spawn_setup(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// The file actions and attributes of one posix_spawn, released by their owner. The steps throw
// std::system_error.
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

  void dup_onto(int fd, int child_fd) {
    check_spawn_setup(posix_spawn_file_actions_adddup2(&actions_, fd, child_fd),
                      "posix_spawn_file_actions_adddup2");
  }
  void open_empty_input() {
    check_spawn_setup(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
                      "posix_spawn_file_actions_addopen");
  }
  // Descriptors other threads opened without O_CLOEXEC must not leak into the child, or a pipe of
  // theirs could stay open for as long as the child lives.
  void close_from(int lowest_fd) {
    check_spawn_setup(posix_spawn_file_actions_addclosefrom_np(&actions_, lowest_fd),
                      "posix_spawn_file_actions_addclosefrom_np");
  }
  // None when `directory` is empty.
  void change_directory(const std::filesystem::path& directory) {
    if (directory.empty()) return;
    check_spawn_setup(posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()),
                      "posix_spawn_file_actions_addchdir_np");
  }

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

  // The child leads a process group of its own, so that the whole group can be stopped, blocks no
  // signal, and takes SIGPIPE and SIGXFSZ at their defaults: a parent that ignores or holds them back
  // (HTTP clients often do) must not hand that on, or pipelines in the child would run on after their
  // reader has gone.
  void lead_own_group_with_default_signals() {
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    check_spawn_setup(posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                                 POSIX_SPAWN_SETSIGDEF),
                      "posix_spawnattr_setflags");
    check_spawn_setup(posix_spawnattr_setpgroup(&attributes_, 0), "posix_spawnattr_setpgroup");
    check_spawn_setup(posix_spawnattr_setsigmask(&attributes_, &no_signals), "posix_spawnattr_setsigmask");
    check_spawn_setup(posix_spawnattr_setsigdefault(&attributes_, &defaults),
                      "posix_spawnattr_setsigdefault");
  }

 private:
  posix_spawnattr_t attributes_;
};

// Starts argv[0] (looked up on PATH when it has no slash) with the set-up above. Throws
// std::system_error naming the program and, when one was asked for, its directory.
inline pid_t spawn_program(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                           SpawnFileActions& actions, SpawnAttributes& attributes, char** environment) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  if (const int error =
          posix_spawnp(&pid, pointers[0], actions.get(), attributes.get(), pointers.data(), environment);
      error != 0) {
    std::string what = "cannot start '" + argv[0] + "'";
    if (!working_dir.empty()) what += " in '" + working_dir.string() + "'";
    throw std::system_error(error, std::generic_category(), what);
  }
  return pid;
}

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
