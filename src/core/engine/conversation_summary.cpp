#include "core/engine/conversation_summary.h"

namespace quorvel {

namespace {

constexpr const char* kSummaryOf = "summary_of";

}  // namespace

Json summary_details(std::size_t covers) {
  return {{kSummaryOf, covers}};
}

std::optional<std::size_t> summary_covers(const Json& details) {
  if (!details.is_object()) return std::nullopt;
  const auto found = details.find(kSummaryOf);
  if (found == details.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::size_t>();
}

Json summary_instruction() {
  return {{"role", "user"},
          {"content",
           "请总结以上对话，之后它将代替这些消息发送给你。保留：用户的目标和要求，已经做出的决定和结论，"
           "重要的事实、数字、文件名和路径，工具调用得到的关键结果，以及尚未完成的事项。开头若有更早的摘要，"
           "把它的要点一并写入。只输出摘要本身，不要调用工具，不要寒暄。"}};
}

Json summary_as_sent(const std::string& summary) {
  return {{"role", "system"},
          {"content", "以下是此前对话的摘要，较早的消息为节省上下文不再发送：\n\n" + summary}};
}

std::string summary_heading(std::size_t messages) {
  return "📝 对话摘要（代替较早的 " + std::to_string(messages) + " 条消息发送给模型）";
}

}  // namespace quorvel
