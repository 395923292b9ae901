#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/permissions/tool_origins.h"
#include "core/util/json.h"

namespace quorvel {

// A tool call of a turn being taken back, and what it returned then.
struct EarlierCall {
  std::string tool_name;
  Json arguments;  // parsed; the text the model sent when it does not parse
  std::string result;
};

// The calls of the turn that begins with the user's message at `user_position` of `history` (up to
// the next user message) that changed or ran something, with their results; calls left without a
// result are not among them. The effect is what `origins` says of each tool now.
std::vector<EarlierCall> changing_calls(const Json& history, std::size_t user_position,
                                        const ToolOrigins& origins);

// Where the history's last user message is; nothing when it holds none.
std::optional<std::size_t> last_user_message(const Json& history);

// One line naming the call to the user: the tool and its arguments, cut to a line's length.
std::string call_line(const EarlierCall& call);

// The earlier results a turn run again hands the model in place of running those calls once more.
// Each is given once, to a call of the same tool with the same arguments.
class EarlierResults {
 public:
  EarlierResults() = default;
  explicit EarlierResults(std::vector<EarlierCall> calls) : calls_(std::move(calls)) {}

  std::optional<std::string> take(const std::string& tool_name, const Json& arguments);
  bool empty() const { return calls_.empty(); }

 private:
  std::vector<EarlierCall> calls_;
};

}  // namespace quorvel
