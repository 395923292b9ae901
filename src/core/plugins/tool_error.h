#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quorvel {

// The kinds a tool failure can have. The first five form the engine's first group (the tool result
// carries only the message); anything else is reported with its kind name in front.
enum class ErrorKind { kType, kValue, kKey, kAttribute, kOs, kOther };

class ToolError : public std::runtime_error {
 public:
  ToolError(ErrorKind kind, const std::string& message, std::string kind_name = {});

  ErrorKind kind() const { return kind_; }
  const std::string& kind_name() const { return kind_name_; }

  static ToolError type(const std::string& message) { return {ErrorKind::kType, message}; }
  static ToolError value(const std::string& message) { return {ErrorKind::kValue, message}; }
  static ToolError key(const std::string& message) { return {ErrorKind::kKey, message}; }
  static ToolError os(const std::string& message) { return {ErrorKind::kOs, message}; }

 private:
  ErrorKind kind_;
  std::string kind_name_;
};

struct ClassifiedError {
  bool first_group = false;
  std::string kind_name;  // "TypeError", "OSError", ...
  std::string message;
};

// The one place that maps an exception to the engine's two groups.
ClassifiedError classify_error(const std::exception& error);

}  // namespace quorvel
