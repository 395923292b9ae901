#include "support/fake_proc.h"

namespace quorvel::testing {

std::string proc_stat_line(int pid, const std::string& name, long cpu_ticks, long start_ticks,
                           long resident_pages) {
  constexpr int kUserTime = 14, kStartTime = 22, kResident = 24, kLastField = 52;
  std::string line = std::to_string(pid) + " (" + name + ") S";
  for (int field = 4; field <= kLastField; ++field) {
    long value = 0;
    if (field == kUserTime) value = cpu_ticks;
    if (field == kStartTime) value = start_ticks;
    if (field == kResident) value = resident_pages;
    line += " " + std::to_string(value);
  }
  return line + "\n";
}

}  // namespace quorvel::testing
