#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/attachments.h"
#include "core/engine/turn_usage.h"
#include "core/history/history_store.h"
#include "gui/chat_view/message_row.h"
#include "gui/chat_view/text_bubble.h"

namespace quorvel::gui {

// Tool results longer than this are shown folded to their first lines.
inline constexpr std::size_t kFoldedToolResultLines = 20;

// The lines under an answer that ended early, as the service said why.
inline constexpr const char* kCutByLengthText = "⚠️ 回答已达到长度上限，被截断";
inline constexpr const char* kCutByFilterText =
    "⚠️ 回答被服务的内容审核拦截，未能完整生成";

// One tool call of a stored turn and what came back, when something was stored for it.
struct PastStep {
  std::string call_id;
  std::string tool_name;
  std::string plugin_name;
  // The parsed arguments, or the text the model sent when it does not parse.
  Json arguments;
  std::optional<std::string> result;
};

// A text or a tool step of a stored turn, in the order they happened.
struct PastPart {
  enum class Kind { text, step };
  Kind kind = Kind::text;
  std::string text;
  PastStep step;
};

// One row of a stored conversation: the user's message as it was written, or what the agent did in
// answer to it (its thinking, its texts as Markdown and tool steps in order, and the lines under it),
// the same as the turn showed while it ran.
struct PastBubble {
  BubbleRole role = BubbleRole::agent;
  QString time_text;
  std::vector<PastPart> parts;
  // The thinking of every round of the turn, in order; empty when none was kept.
  std::string reasoning;
  std::optional<std::chrono::milliseconds> reasoning_time;
  std::vector<std::string> notices;
  // What the turn's requests used, as its line under the answer says; empty when nothing was kept.
  std::string usage;
  // The same as counts, for the context meter of a reopened conversation.
  std::optional<UsageCounts> usage_counts;
  // A summary of the conversation's first messages, sent in their place: how many it stands for.
  std::optional<std::size_t> summary_of;
  // Where its first message lies, for taking it again and switching its versions.
  RowPlace place{};
  // The files a user's message was sent with.
  std::vector<Attachment> attachments{};

  // A user's message, or an answer that is a single text: one bubble, without a column.
  bool single_text() const;
};

// The plugin that offers a tool now; empty when none does.
using PluginOf = std::function<std::string(const std::string& tool_name)>;

// The rows for `messages`, in their order: the agent's messages between two user messages make one
// row. A message with nothing to show (a system prompt, an empty answer) adds nothing.
std::vector<PastBubble> past_bubbles(const std::vector<history::StoredMessage>& messages,
                                     const PluginOf& plugin_of = {});

// What the user typed into a message sent with `attachments`: its content without the lines that
// name the files for the model. The whole content when it is not of that form.
std::string typed_text_of(const Json& message, const std::vector<Attachment>& attachments);

// `text` cut to its first `kFoldedToolResultLines` lines with a note of how many there were, when it
// is longer.
std::string folded_tool_result(const std::string& text);

}  // namespace quorvel::gui
