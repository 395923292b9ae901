/*
 * Turns a stored conversation back into chat bubbles. past_bubbles walks the messages once, in
 * order, and branches on the role; an assistant message can give two bubbles, its text and then
 * its tool calls, and roles other than user, assistant and tool give none. The JSON is read
 * leniently: a member that is missing or of another type counts as an empty string, so a damaged
 * message shows less but does not stop the rest.
 */
#include "gui/conversation/past_messages.h"

#include <QDateTime>

#include "core/util/utf8.h"

namespace quorvel::gui {

namespace {

// A tool call's arguments are shown only as far as one glance reaches.
constexpr std::size_t kShownArgumentCharacters = 200;

QString hours_minutes(history::Timestamp time) {
  return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("HH:mm"));
}

std::string string_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string shortened(const std::string& text) {
  // Counted in code points, so the cut cannot split a UTF-8 sequence: 200 characters stay whole,
  // 201 become the first 200 and an ellipsis.
  if (utf8::code_point_count(text) <= kShownArgumentCharacters) return text;
  return utf8::first_code_points(text, kShownArgumentCharacters) + "…";
}

std::string tool_calls_text(const Json& calls) {
  std::string text;
  for (const Json& call : calls) {
    if (!call.is_object()) continue;
    const auto function = call.find("function");
    if (function == call.end() || !function->is_object()) continue;
    if (!text.empty()) text += "\n";
    text += "🔧 " + string_member(*function, "name") + "(" + shortened(string_member(*function, "arguments")) +
            ")";
  }
  return text;
}

}  // namespace

std::string folded_tool_result(const std::string& text) {
  std::size_t lines = 1;
  std::size_t cut = std::string::npos;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n') continue;
    if (lines == kFoldedToolResultLines) cut = at;
    ++lines;
  }
  // A final newline starts no further line: 20 lines ending in "\n" count as 21 in the loop and 20
  // here, and so stay whole although `cut` is set.
  if (!text.empty() && text.back() == '\n') --lines;
  if (lines <= kFoldedToolResultLines || cut == std::string::npos) return text;
  return text.substr(0, cut) + "\n…（已折叠，共 " + std::to_string(lines) + " 行）";
}

std::vector<PastBubble> past_bubbles(const std::vector<history::StoredMessage>& messages) {
  std::vector<PastBubble> bubbles;
  for (const history::StoredMessage& stored : messages) {
    const Json& message = stored.message;
    if (!message.is_object()) continue;
    const std::string role = string_member(message, "role");
    const std::string text = history::message_text(message);
    const QString time_text = hours_minutes(stored.time);
    if (role == "user") {
      if (!text.empty()) bubbles.push_back({BubbleRole::user, text, false, time_text, std::nullopt});
    } else if (role == "assistant") {
      if (!text.empty()) bubbles.push_back({BubbleRole::agent, text, true, time_text, std::nullopt});
      const auto calls = message.find("tool_calls");
      if (calls != message.end() && calls->is_array()) {
        const std::string steps = tool_calls_text(*calls);
        // Entries without a function object are skipped, so even a filled array can come out
        // empty.
        if (!steps.empty()) bubbles.push_back({BubbleRole::agent, steps, false, time_text, std::nullopt});
      }
    } else if (role == "tool") {
      // Unlike the other roles, a tool message gives a bubble even when its text is empty.
      const std::string folded = folded_tool_result(text);
      PastBubble step{BubbleRole::agent, "📎 工具结果:\n" + folded, false, time_text, std::nullopt};
      if (folded != text) step.unfolded = "📎 工具结果:\n" + text;
      bubbles.push_back(std::move(step));
    }
  }
  return bubbles;
}

}  // namespace quorvel::gui
