#include "gui/conversation/past_messages.h"

#include <QDateTime>

#include "core/engine/conversation_summary.h"
#include "core/util/unicode_strip.h"

namespace quorvel::gui {

namespace {

QString hours_minutes(history::Timestamp time) {
  return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("HH:mm"));
}

std::string string_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json parsed_arguments(const Json& function) {
  const auto found = function.find("arguments");
  if (found == function.end()) return Json::object();
  if (!found->is_string()) return *found;
  const std::string& raw = found->get_ref<const std::string&>();
  Json parsed = Json::parse(raw, nullptr, false);
  return parsed.is_discarded() ? Json(raw) : parsed;
}

// The services name the member two ways.
std::string reasoning_of(const Json& message) {
  std::string reasoning = string_member(message, "reasoning_content");
  return reasoning.empty() ? string_member(message, "reasoning") : reasoning;
}

std::optional<std::string> notice_of(const Json& details) {
  const std::string finish = string_member(details, "finish_reason");
  if (finish == "length") return kCutByLengthText;
  if (finish == "content_filter") return kCutByFilterText;
  return std::nullopt;
}

class RowBuilder {
 public:
  explicit RowBuilder(const PluginOf& plugin_of) : plugin_of_(plugin_of) {}

  void user(const history::StoredMessage& stored, const QString& time_text) {
    close_agent();
    std::vector<Attachment> attachments = attachments_of(stored.message);
    const std::string text = typed_text_of(stored.message, attachments);
    if (text.empty() && attachments.empty()) return;
    PastBubble row{BubbleRole::user, time_text, {}, {}, std::nullopt, {}, {}, std::nullopt, std::nullopt};
    row.place = place_of(stored);
    row.attachments = std::move(attachments);
    row.parts.push_back({PastPart::Kind::text, text, {}});
    rows_.push_back(std::move(row));
  }

  void summary(const history::StoredMessage& stored, std::size_t covers, const QString& time_text) {
    close_agent();
    PastBubble row{BubbleRole::agent, time_text, {}, {}, std::nullopt, {}, {}, std::nullopt, covers};
    row.parts.push_back({PastPart::Kind::text, history::message_text(stored.message), {}});
    rows_.push_back(std::move(row));
  }

  void assistant(const history::StoredMessage& stored, const QString& time_text) {
    const Json& message = stored.message;
    PastBubble& row = agent(stored, time_text);
    const std::string reasoning = reasoning_of(message);
    if (!reasoning.empty()) {
      if (!row.reasoning.empty()) row.reasoning += row.reasoning.ends_with("\n\n") ? "" : "\n\n";
      row.reasoning += reasoning;
    }
    if (const auto time = stored.details.find("reasoning_ms");
        time != stored.details.end() && time->is_number()) {
      row.reasoning_time = row.reasoning_time.value_or(std::chrono::milliseconds(0)) +
                           std::chrono::milliseconds(time->get<std::int64_t>());
    }
    const std::string text = history::message_text(message);
    if (!text.empty()) row.parts.push_back({PastPart::Kind::text, text, {}});
    const auto calls = message.find("tool_calls");
    if (calls != message.end() && calls->is_array()) {
      for (const Json& call : *calls) {
        if (!call.is_object()) continue;
        const auto function = call.find("function");
        if (function == call.end() || !function->is_object()) continue;
        PastStep step;
        step.call_id = string_member(call, "id");
        step.tool_name = string_member(*function, "name");
        step.plugin_name = plugin_of_ ? plugin_of_(step.tool_name) : std::string();
        step.arguments = parsed_arguments(*function);
        row.parts.push_back({PastPart::Kind::step, {}, std::move(step)});
      }
    }
    if (const std::optional<std::string> notice = notice_of(stored.details)) row.notices.push_back(*notice);
    if (const std::optional<UsageCounts> counts = usage_counts_of_details(stored.details)) {
      if (!row.usage_counts) row.usage_counts = UsageCounts{};
      row.usage_counts->add(*counts);
    }
  }

  void tool(const history::StoredMessage& stored, const QString& time_text) {
    const Json& message = stored.message;
    PastBubble& row = agent(stored, time_text);
    const std::string id = string_member(message, "tool_call_id");
    for (PastPart& part : row.parts) {
      if (part.kind == PastPart::Kind::step && !part.step.result && part.step.call_id == id) {
        part.step.result = history::message_text(message);
        return;
      }
    }
    // Its call lies on an earlier page, or was never kept: the result stands on its own.
    PastStep step;
    step.call_id = id;
    step.arguments = Json::object();
    step.result = history::message_text(message);
    row.parts.push_back({PastPart::Kind::step, {}, std::move(step)});
  }

  std::vector<PastBubble> take() {
    close_agent();
    return std::move(rows_);
  }

 private:
  // The row's place is that of its first message: the versions of an answer are the messages that
  // follow one user message.
  PastBubble& agent(const history::StoredMessage& stored, const QString& time_text) {
    if (!agent_) {
      agent_ =
          PastBubble{BubbleRole::agent, time_text, {}, {}, std::nullopt, {}, {}, std::nullopt, std::nullopt};
      agent_->place = place_of(stored);
    }
    return *agent_;
  }

  static RowPlace place_of(const history::StoredMessage& stored) {
    return {stored.position, stored.id, static_cast<int>(stored.sibling_number),
            static_cast<int>(stored.sibling_count)};
  }

  void close_agent() {
    if (!agent_) return;
    if (agent_->usage_counts) agent_->usage = usage_line(*agent_->usage_counts);
    if (!agent_->parts.empty() || !agent_->reasoning.empty() || !agent_->notices.empty())
      rows_.push_back(std::move(*agent_));
    agent_.reset();
  }

  const PluginOf& plugin_of_;
  std::vector<PastBubble> rows_;
  std::optional<PastBubble> agent_;
};

}  // namespace

bool PastBubble::single_text() const {
  return parts.size() == 1 && parts.front().kind == PastPart::Kind::text && reasoning.empty() &&
         notices.empty();
}

std::string typed_text_of(const Json& message, const std::vector<Attachment>& attachments) {
  std::string content = history::message_text(message);
  if (attachments.empty()) return content;
  const std::string naming = text_naming_attachments(UserInput{"", attachments});
  if (content == naming) return {};
  // Whatever joins the typed text to the naming lines, the result must be what the engine writes.
  if (!naming.empty() && content.size() > naming.size() && content.ends_with(naming)) {
    std::string typed(unicode_strip(std::string_view(content).substr(0, content.size() - naming.size())));
    if (text_naming_attachments(UserInput{typed, attachments}) == content) return typed;
  }
  return content;
}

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

std::vector<PastBubble> past_bubbles(const std::vector<history::StoredMessage>& messages,
                                     const PluginOf& plugin_of) {
  RowBuilder rows(plugin_of);
  for (const history::StoredMessage& stored : messages) {
    const Json& message = stored.message;
    if (!message.is_object()) continue;
    const std::string role = string_member(message, "role");
    const QString time_text = hours_minutes(stored.time);
    if (const std::optional<std::size_t> covers = summary_covers(stored.details)) {
      rows.summary(stored, *covers, time_text);
    } else if (role == "user") {
      rows.user(stored, time_text);
    } else if (role == "assistant") {
      rows.assistant(stored, time_text);
    } else if (role == "tool") {
      rows.tool(stored, time_text);
    }
  }
  return rows.take();
}

}  // namespace quorvel::gui
