#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/platform/tool_guard.h"
#include "core/platform/unique_fd.h"

namespace quorvel {

// The highest Landlock ABI the kernel offers, asked once; 0 when it has none or Landlock is off.
int landlock_abi();

// A Landlock ruleset that keeps one started program to a GuardPlan where bubblewrap cannot run
// (no user namespaces). The program confines itself with it between fork and exec.
//
// Landlock only grants: whatever a ruleset handles is denied unless a rule allows it somewhere
// above the file. To hide a few paths and leave the rest as it was, the rules go on the roots of
// the file system and, on the way down to each hidden path, on every sibling of the directories
// that hold it; the directories on the way themselves may only be listed. What that gives, next to
// the view of the file system bubblewrap builds:
//  - The hidden files and directories cannot be read, written, linked, renamed or removed, by any
//    name: /proc/<pid>/root, /proc/<pid>/fd and links lead to the same file and the same denial.
//    Their names, sizes and times can still be listed (a stat needs no right), and a hidden path
//    that does not exist yet cannot be made.
//  - Nothing can be made, renamed or removed right inside the directories that lead to a hidden
//    path (the home directory, ~/.config, the folder of the settings): their existing files can be
//    read and written, and everything below their other entries is as before.
//  - A confined program cannot ptrace, read the memory or the environment of, or (ABI 6) signal a
//    process outside its confinement, ours included.
//  - "strict": everything can be read but the hidden paths; writes only in the workspace, in a
//    private temporary directory (TMPDIR names it; /tmp itself is not writable), and to the
//    devices. Without network, TCP connections and binds are refused from ABI 4 on; UDP and
//    Unix sockets of the file system are not covered, and below ABI 4 the network stays open.
//  - From ABI 1 to 3, a file cannot be linked or renamed into another directory (mv copies
//    instead); below ABI 3, truncation is not controlled; below ABI 5, device ioctls are not.
// Entries that appear during the run right inside a directory on the way are not reachable.
class LandlockRules {
 public:
  // Throws std::system_error when the kernel refuses the ruleset.
  LandlockRules(const GuardPlan& plan, int abi);
  ~LandlockRules();
  LandlockRules(const LandlockRules&) = delete;
  LandlockRules& operator=(const LandlockRules&) = delete;

  int ruleset_fd() const { return ruleset_.get(); }
  // Set for the confined program: under "strict", TMPDIR.
  const std::map<std::string, std::string>& environment() const { return environment_; }
  // Whether TCP is refused to the program ("strict" without network, ABI 4 or later).
  bool network_cut() const { return network_cut_; }

 private:
  UniqueFd ruleset_;
  std::filesystem::path temp_dir_;
  std::map<std::string, std::string> environment_;
  bool network_cut_ = false;
};

}  // namespace quorvel
