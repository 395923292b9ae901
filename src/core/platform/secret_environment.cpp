#include "core/platform/secret_environment.h"

#include <sys/prctl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace quorvel {

namespace {

// Where the kernel laid out the environment strings at the program's start: fields 50 and 51 of
// /proc/self/stat. unsetenv only drops the pointers, so the bytes stay readable there.
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool holds(const char* text) const {
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    return address >= begin && address < end;
  }
};

std::optional<AddressRange> initial_environment_block() {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return std::nullopt;
  // The command name in parentheses may hold blanks; the numbered fields start after its end.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  AddressRange range;
  for (int number = 3; number <= 51 && fields >> field; ++number) {
    if (number == 50) range.begin = std::strtoull(field.c_str(), nullptr, 10);
    if (number == 51) range.end = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (range.begin == 0 || range.end <= range.begin) return std::nullopt;
  return range;
}

// Every "name=value" entry of the environment; a name may stand more than once.
std::vector<char*> entries_named(const std::string& name) {
  std::vector<char*> found;
  const std::string prefix = name + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) found.push_back(*entry);
  }
  return found;
}

}  // namespace

std::optional<std::string> take_secret_from_environment(const std::string& name) {
  std::optional<std::string> value;
  if (const char* text = std::getenv(name.c_str())) value = text;
  const std::vector<char*> entries = entries_named(name);
  ::unsetenv(name.c_str());
  // Only the start-up block is overwritten: strings that setenv made are owned by the C library,
  // and no other process can read them through /proc.
  if (const std::optional<AddressRange> block = initial_environment_block()) {
    for (char* entry : entries) {
      if (block->holds(entry)) std::memset(entry, 0, std::strlen(entry));
    }
  }
  return value;
}

void keep_memory_from_other_processes() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace quorvel
