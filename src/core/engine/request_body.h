#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/util/json.h"

namespace quorvel {

// Writes the text of chat-completions requests. Between the requests of a tool loop the history only
// grows and the tool list stays the same: the messages written before are kept as text, beside a
// copy of each to see that they still stand unchanged (comparing is far cheaper than writing), so a
// request writes only the messages added since the last one, and the tool list only when it changed.
// The members around them are written once for as long as they stay the same. The text is byte for
// byte what writing the whole body as one document gives.
class RequestBodyWriter {
 public:
  // `skeleton` is the body with a "messages" member and, when tools are offered, a "tools" member
  // standing where they go; their values there are not read.
  std::string write(const Json& skeleton, const Json& messages, const Json& tools);

 private:
  enum class Hole { messages, tools };
  void update_frame(const Json& skeleton);
  void update_messages(const Json& messages);
  void update_tools(const Json& tools);

  // The skeleton written as text pieces with a hole for the messages and one for the tools between
  // them: frame_[0], holes_[0], frame_[1], … frame_.back().
  Json skeleton_;
  std::vector<std::string> frame_;
  std::vector<Hole> holes_;

  std::vector<Json> sent_;         // the messages whose text is kept
  std::vector<std::size_t> ends_;  // where each one's text ends in messages_text_
  std::string messages_text_;      // "[" and the kept messages, without the closing bracket
  Json tools_;
  std::string tools_text_;
  bool tools_written_ = false;
};

}  // namespace quorvel
