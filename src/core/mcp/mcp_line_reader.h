#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quorvel {

// Cuts what a stdio server writes into its messages, one JSON object a line. Bounded like a model
// reply: a line beyond kMaxReplyBytes or a message nested beyond kMaxReplyNesting ends the reading,
// so neither memory nor the stack that later copies a message can be run out of by a server.
class McpLineReader {
 public:
  using MessageHandler = std::function<void(Json message)>;
  // A line that is no JSON object, already cut short and made valid UTF-8 for the log.
  using IgnoredHandler = std::function<void(const std::string& quoted)>;

  McpLineReader(MessageHandler on_message, IgnoredHandler on_ignored);

  // Takes the next bytes; returns why reading must stop, once it must. Nothing more may be fed then.
  std::optional<std::string> feed(std::string_view bytes);
  // The output ended: a last line without a newline is taken too.
  std::optional<std::string> finish();

 private:
  std::optional<std::string> take_line(std::string_view line);

  MessageHandler on_message_;
  IgnoredHandler on_ignored_;
  std::string pending_;
  std::size_t scanned_ = 0;  // no line end before this offset of `pending_`
};

}  // namespace quorvel
