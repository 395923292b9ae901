#include "core/history/history_export.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "core/engine/conversation_summary.h"

namespace quorvel::history {

namespace {

std::string string_member(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : to_json_text(*found);
}

// A code block whose fence is longer than any run of backticks inside, so the text cannot close it.
std::string code_block(const std::string& text, const std::string& language = {}) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  return fence + language + "\n" + text + (text.ends_with('\n') ? "" : "\n") + fence + "\n\n";
}

std::string pretty_arguments(const Json& arguments) {
  if (!arguments.is_string()) return to_pretty_json(arguments);
  const Json parsed = Json::parse(arguments.get<std::string>(), nullptr, false);
  return parsed.is_discarded() ? arguments.get<std::string>() : to_pretty_json(parsed);
}

void append_tool_calls(std::string& out, const Json& message) {
  if (!message.is_object() || !message.contains("tool_calls") || !message["tool_calls"].is_array()) return;
  for (const Json& call : message["tool_calls"]) {
    const Json function = call.is_object() ? call.value("function", Json::object()) : Json::object();
    out += "**🔧 调用工具 `" + string_member(function, "name") + "`**\n\n";
    out += code_block(pretty_arguments(function.value("arguments", Json(""))), "json");
  }
}

// The model's thinking before its answer, each line quoted so it reads apart from the answer.
void append_reasoning(std::string& out, const Json& message) {
  std::string reasoning = string_member(message, "reasoning_content");
  if (reasoning.empty()) reasoning = string_member(message, "reasoning");
  if (reasoning.empty()) return;
  out += "> 💭 思考过程\n>\n";
  std::size_t start = 0;
  while (start <= reasoning.size()) {
    const std::size_t end = std::min(reasoning.find('\n', start), reasoning.size());
    const std::string line = reasoning.substr(start, end - start);
    out += line.empty() ? ">\n" : "> " + line + "\n";
    if (end == reasoning.size()) break;
    start = end + 1;
  }
  out += "\n";
}

void append_message(std::string& out, const Json& message) {
  const std::string role = string_member(message, "role");
  const std::string text = message_text(message);
  if (role == "tool") {
    out += "### 工具结果 (" + string_member(message, "tool_call_id") + ")\n\n" + code_block(text);
    return;
  }
  const std::string speaker = role == "user" ? "你" : role == "assistant" ? "Agent" : role;
  out += "## " + speaker + "\n\n";
  if (role == "assistant") append_reasoning(out, message);
  if (!text.empty()) out += text + (text.ends_with('\n') ? "\n" : "\n\n");
  append_tool_calls(out, message);
}

}  // namespace

std::string local_time_text(Timestamp time) {
  const std::time_t seconds = static_cast<std::time_t>(time / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string to_markdown(const ConversationSummary& conversation, const std::vector<StoredMessage>& messages) {
  std::string out =
      "# " + (conversation.title.empty() ? std::string("(无标题)") : conversation.title) + "\n\n";
  out += "- 会话编号: " + std::to_string(conversation.id) + "\n";
  out += "- 创建时间: " + local_time_text(conversation.created) + "\n";
  out += "- 更新时间: " + local_time_text(conversation.updated) + "\n";
  if (!conversation.model.empty()) out += "- 模型: " + conversation.model + "\n";
  out += "\n";
  for (const StoredMessage& stored : messages) {
    // A summary is no answer of the Agent's: it says what it stood for when it was sent.
    if (const std::optional<std::size_t> covers = summary_covers(stored.details)) {
      out += "## " + summary_heading(*covers) + "\n\n" + message_text(stored.message) + "\n\n";
      continue;
    }
    append_message(out, stored.message);
  }
  return out;
}

Json to_json(const ConversationSummary& conversation, const std::vector<StoredMessage>& messages,
             const std::vector<StoredMessage>& every_message) {
  Json items = Json::array();
  for (const StoredMessage& stored : messages) items.push_back(stored.message);
  Json exported = {{"id", conversation.id},           {"title", conversation.title},
                   {"created", conversation.created}, {"updated", conversation.updated},
                   {"model", conversation.model},     {"pinned", conversation.pinned},
                   {"messages", std::move(items)}};
  if (every_message.empty()) return exported;
  Json branches = Json::array();
  for (const StoredMessage& stored : every_message) {
    branches.push_back({{"id", stored.id},
                        {"parent", stored.parent ? Json(*stored.parent) : Json()},
                        {"position", stored.position},
                        {"message", stored.message}});
  }
  exported["all_branches"] = std::move(branches);
  return exported;
}

}  // namespace quorvel::history
