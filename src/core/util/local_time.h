#pragma once

#include <chrono>
#include <string>

namespace quorvel {

// `when` in the local time zone, to the second, as std::strftime writes it with `format`.
std::string local_time_text(std::chrono::system_clock::time_point when, const char* format);

}  // namespace quorvel
