#pragma once

#include <string>

namespace quorvel::testing {

// A /proc/<pid>/stat line with the given figures and zeros everywhere else.
std::string proc_stat_line(int pid, const std::string& name, long cpu_ticks = 0, long start_ticks = 0,
                           long resident_pages = 0);

}  // namespace quorvel::testing
