#include "core/mcp/mcp_line_reader.h"

#include <utility>

#include "core/platform/http_session.h"
#include "core/util/utf8.h"
#include "core/wire/reply_limits.h"

namespace quorvel {

namespace {

// How much of a line that is no message is quoted in the log.
constexpr std::size_t kQuotedCodePoints = 120;

std::string too_long_reason() {
  return "它的一条消息超过 " + std::to_string(kMaxReplyBytes >> 20) + " MiB，已停止读取并结束该服务器";
}

std::string too_deep_text() {
  return "它的一条消息的 JSON 嵌套超过 " + std::to_string(kMaxReplyNesting) + " 层，已停止读取并结束该服务器";
}

}  // namespace

McpLineReader::McpLineReader(MessageHandler on_message, IgnoredHandler on_ignored)
    : on_message_(std::move(on_message)), on_ignored_(std::move(on_ignored)) {}

std::optional<std::string> McpLineReader::feed(std::string_view bytes) {
  // Room for the longest line is checked before it is taken in, so that `pending_` never holds
  // much more than one allowed line.
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t newline = bytes.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
    if (pending_.size() + (end - start) > kMaxReplyBytes) {
      pending_.clear();
      pending_.shrink_to_fit();
      return too_long_reason();
    }
    pending_.append(bytes.substr(start, end - start));
    if (newline == std::string_view::npos) break;
    std::optional<std::string> refused = take_line(pending_);
    pending_.clear();
    if (refused) return refused;
    start = newline + 1;
  }
  return std::nullopt;
}

std::optional<std::string> McpLineReader::finish() {
  if (pending_.empty()) return std::nullopt;
  std::optional<std::string> refused = take_line(pending_);
  pending_.clear();
  return refused;
}

std::optional<std::string> McpLineReader::take_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
  // The parse itself does not recurse, but every copy and destruction of the value does.
  if (nests_deeper_than(line, kMaxReplyNesting)) return too_deep_text();
  Json message = Json::parse(line, nullptr, false);
  // Invalid UTF-8 fails the parse; a server's stray bytes in a string should not cost the message.
  if (message.is_discarded() && !utf8::is_valid(line))
    message = Json::parse(utf8::sanitized(line), nullptr, false);
  if (message.is_object()) {
    on_message_(std::move(message));
    return std::nullopt;
  }
  on_ignored_(utf8::first_code_points(utf8::sanitized(line), kQuotedCodePoints));
  return std::nullopt;
}

}  // namespace quorvel
