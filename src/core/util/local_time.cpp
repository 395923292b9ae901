#include "core/util/local_time.h"

#include <ctime>

namespace quorvel {

std::string local_time_text(std::chrono::system_clock::time_point when, const char* format) {
  // Floored, not truncated: a moment before 1970 belongs to the second that began before it.
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
  std::tm parts{};
  localtime_r(&seconds, &parts);
  // The log formats a stamp for every line: the usual short text is written on the stack.
  char stamp[64];
  if (const std::size_t length = std::strftime(stamp, sizeof stamp, format, &parts); length > 0) {
    return std::string(stamp, length);
  }
  // strftime gives 0 both for a text that does not fit and for an empty one: grow a few times, then
  // take the empty answer as it is.
  for (std::string text(1024, '\0'); text.size() <= std::size_t{64} * 1024; text.resize(text.size() * 4)) {
    if (const std::size_t length = std::strftime(text.data(), text.size(), format, &parts); length > 0) {
      text.resize(length);
      return text;
    }
  }
  return {};
}

}  // namespace quorvel
