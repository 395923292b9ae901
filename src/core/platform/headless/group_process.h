#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

// What to start: a program that runs beside us in a process group of its own.
struct GroupProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Descriptors the child gets besides its standard ones: child descriptor -> our descriptor.
  std::map<int, int> descriptors;
  // Standard output and error both go to this file (created or truncated); empty: /dev/null.
  std::filesystem::path output_file;
  // Variables set for the program (and everything it starts) on top of ours.
  std::map<std::string, std::string> environment;
};

// A started program and every process it starts in its group. Leaving the scope kills the whole
// group and reaps the program, so no failure on our side leaves a browser running.
class GroupProcess {
 public:
  // Throws HeadlessError when the program cannot be started.
  explicit GroupProcess(const GroupProcessSpec& spec);
  ~GroupProcess();
  GroupProcess(const GroupProcess&) = delete;
  GroupProcess& operator=(const GroupProcess&) = delete;

  pid_t pid() const { return pid_; }
  // False once the program has exited (it stays unreaped, so its group id stays ours).
  bool running() const;

 private:
  pid_t pid_ = -1;
};

}  // namespace quorvel
