#include "support/process_group.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::testing {

std::vector<pid_t> live_members(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat_file(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat_file, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
    const std::size_t after_comm = line.rfind(')');
    if (after_comm == std::string::npos) continue;
    std::istringstream fields(line.substr(after_comm + 2));
    char state = 0;
    pid_t parent = 0;
    pid_t process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && state != 'Z' && state != 'X')
      members.push_back(std::stoi(entry.path().filename()));
  }
  return members;
}

}  // namespace quorvel::testing
