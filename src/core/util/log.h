#pragma once

#include <functional>
#include <string>

namespace quorvel {

// Receives every notable step as (message, level); callable from any thread.
using LogCallback = std::function<void(const std::string& message, const std::string& level)>;

namespace level {
inline constexpr const char* kInfo = "INFO";
inline constexpr const char* kSuccess = "SUCCESS";
inline constexpr const char* kWarning = "WARNING";
inline constexpr const char* kError = "ERROR";
inline constexpr const char* kThought = "THOUGHT";
inline constexpr const char* kAction = "ACTION";
}  // namespace level

}  // namespace quorvel
