#include "support/process_group.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace quorvel::testing {

namespace {

struct ProcessStat {
  pid_t pid = 0;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

// Running processes (not zombies) for which `wanted` holds.
std::vector<pid_t> live_processes(const std::function<bool(const ProcessStat&)>& wanted) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Only the numbered entries are processes ("self" would name this one a second time).
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat_file, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    const std::size_t after_comm = line.rfind(')');
    if (after_comm == std::string::npos) continue;
    std::istringstream fields(line.substr(after_comm + 2));
    ProcessStat stat;
    stat.pid = std::stoi(name);
    fields >> stat.state >> stat.parent >> stat.group;
    if (stat.state != 'Z' && stat.state != 'X' && wanted(stat)) found.push_back(stat.pid);
  }
  return found;
}

}  // namespace

std::vector<pid_t> live_members(pid_t group) {
  return live_processes([group](const ProcessStat& stat) { return stat.group == group; });
}

std::vector<pid_t> live_children(pid_t parent) {
  return live_processes([parent](const ProcessStat& stat) { return stat.parent == parent; });
}

std::vector<pid_t> live_with_argument(const std::string& argument) {
  return live_processes([&argument](const ProcessStat& stat) {
    std::ifstream cmdline("/proc/" + std::to_string(stat.pid) + "/cmdline");
    std::string word;
    while (std::getline(cmdline, word, '\0')) {
      if (word == argument) return true;
    }
    return false;
  });
}

}  // namespace quorvel::testing
