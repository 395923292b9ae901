#include "core/engine/earlier_calls.h"

#include <map>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

bool has_role(const Json& message, const char* role) {
  return message.is_object() && message.contains("role") && message["role"] == role;
}

Json parsed_arguments(const Json& function) {
  if (!function.is_object() || !function.contains("arguments")) return Json::object();
  const Json& raw = function["arguments"];
  if (!raw.is_string()) return raw;
  Json parsed = Json::parse(raw.get<std::string>(), nullptr, false);
  return parsed.is_discarded() ? raw : parsed;
}

std::string string_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::vector<EarlierCall> changing_calls(const Json& history, std::size_t user_position,
                                        const ToolOrigins& origins) {
  std::vector<EarlierCall> calls;
  if (!history.is_array()) return calls;
  // Each call waits for its result under its id; the results come after the message that asked.
  std::map<std::string, std::size_t> waiting;
  std::vector<std::optional<std::string>> results;
  std::vector<EarlierCall> asked;
  for (std::size_t i = user_position + 1; i < history.size() && !has_role(history[i], "user"); ++i) {
    const Json& message = history[i];
    if (has_role(message, "tool")) {
      const auto found = waiting.find(message.value("tool_call_id", Json()).dump());
      if (found != waiting.end()) results[found->second] = string_of(message.value("content", Json()));
      continue;
    }
    if (!has_role(message, "assistant") || !message.contains("tool_calls") ||
        !message["tool_calls"].is_array())
      continue;
    for (const Json& call : message["tool_calls"]) {
      if (!call.is_object() || !call.contains("function")) continue;
      const Json& function = call["function"];
      const std::string name = string_of(function.value("name", Json()));
      Json arguments = parsed_arguments(function);
      if (name.empty() || !changes_or_runs_things(origins.of(name), arguments)) continue;
      waiting[call.value("id", Json()).dump()] = asked.size();
      asked.push_back({name, std::move(arguments), {}});
      results.emplace_back();
    }
  }
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (!results[i]) continue;
    asked[i].result = std::move(*results[i]);
    calls.push_back(std::move(asked[i]));
  }
  return calls;
}

std::optional<std::size_t> last_user_message(const Json& history) {
  if (!history.is_array()) return std::nullopt;
  for (std::size_t i = history.size(); i-- > 0;) {
    if (has_role(history[i], "user")) return i;
  }
  return std::nullopt;
}

std::string call_line(const EarlierCall& call) {
  constexpr std::size_t kLineLength = 80;
  const std::string arguments = call.arguments.is_string()
                                    ? call.arguments.get<std::string>()
                                    : call.arguments.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string line = utf8::first_code_points(call.tool_name + " " + arguments, kLineLength);
  if (line.size() < call.tool_name.size() + 1 + arguments.size()) line += "…";
  return line;
}

std::optional<std::string> EarlierResults::take(const std::string& tool_name, const Json& arguments) {
  for (auto call = calls_.begin(); call != calls_.end(); ++call) {
    if (call->tool_name != tool_name || call->arguments != arguments) continue;
    std::string result = std::move(call->result);
    calls_.erase(call);
    return result;
  }
  return std::nullopt;
}

}  // namespace quorvel
