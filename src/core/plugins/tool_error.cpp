#include "core/plugins/tool_error.h"

#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

namespace quorvel {

namespace {

std::string default_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kType:
      return "TypeError";
    case ErrorKind::kValue:
      return "ValueError";
    case ErrorKind::kKey:
      return "KeyError";
    case ErrorKind::kAttribute:
      return "AttributeError";
    case ErrorKind::kOs:
      return "OSError";
    case ErrorKind::kOther:
      break;
  }
  return "RuntimeError";
}

}  // namespace

ToolError::ToolError(ErrorKind kind, const std::string& message, std::string kind_name)
    : std::runtime_error(message),
      kind_(kind),
      kind_name_(kind_name.empty() ? default_kind_name(kind) : std::move(kind_name)) {}

ClassifiedError classify_error(const std::exception& error) {
  if (const auto* tool_error = dynamic_cast<const ToolError*>(&error)) {
    return {tool_error->kind() != ErrorKind::kOther, tool_error->kind_name(), tool_error->what()};
  }
  if (dynamic_cast<const std::system_error*>(&error) != nullptr) return {true, "OSError", error.what()};
  if (dynamic_cast<const nlohmann::json::type_error*>(&error) != nullptr)
    return {true, "TypeError", error.what()};
  if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr)
    return {true, "ValueError", error.what()};
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return {false, "MemoryError", error.what()};
  return {false, "RuntimeError", error.what()};
}

}  // namespace quorvel
