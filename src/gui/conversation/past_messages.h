#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/history/history_store.h"
#include "gui/chat_view/text_bubble.h"

namespace quorvel::gui {

// Tool results longer than this are shown folded to their first lines.
inline constexpr std::size_t kFoldedToolResultLines = 20;

// One bubble of a stored conversation: the user's and the assistant's text as they were written
// (the assistant's rendered as Markdown), a tool step as a compact plain line.
struct PastBubble {
  BubbleRole role = BubbleRole::agent;
  std::string text;
  bool markdown = false;
  QString time_text;
  // When `text` is a long tool result folded: the whole of it, which the bubble can unfold to.
  std::optional<std::string> unfolded;
};

// The bubbles for `messages`, in their order; a message with nothing to show (a system prompt, an
// empty answer) gives none.
std::vector<PastBubble> past_bubbles(const std::vector<history::StoredMessage>& messages);

// `text` cut to its first `kFoldedToolResultLines` lines with a note of how many there were, when it
// is longer.
std::string folded_tool_result(const std::string& text);

}  // namespace quorvel::gui
