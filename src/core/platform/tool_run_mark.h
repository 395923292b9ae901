#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel {

// A mark in the environment of every program started for one tool run or server, so that what it
// leaves behind can be found after its process group is gone: a child that left the group
// (`setsid sleep 77 &`) keeps its parent's environment, and one that still holds the run's output
// pipes is found by them even when it cleared its environment.
class ToolRunMark {
 public:
  static constexpr const char* kVariable = "QUORVEL_TOOL_RUN";

  ToolRunMark();

  // The value of kVariable for this run, unique within the machine's uptime.
  const std::string& value() const { return value_; }

  // SIGKILLs every process other than ours that carries the mark or holds one of `pipes` (the
  // descriptors of our ends, whose pipes are looked up by inode), until none is left. Returns
  // how many were killed.
  std::size_t kill_strays(const std::vector<int>& pipes = {}) const;

 private:
  std::string value_;
};

}  // namespace quorvel
