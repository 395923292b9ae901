#include "core/engine/request_body.h"

#include <algorithm>

namespace quorvel {

void RequestBodyWriter::update_messages(const Json& messages) {
  const std::size_t count = messages.size();
  std::size_t kept = 0;
  while (kept < std::min(count, sent_.size()) && sent_[kept] == messages[kept]) ++kept;
  sent_.resize(kept);
  ends_.resize(kept);
  messages_text_.resize(kept == 0 ? 1 : ends_.back());
  messages_text_[0] = '[';
  for (std::size_t i = kept; i < count; ++i) {
    if (i > 0) messages_text_ += ',';
    messages_text_ += to_json_text(messages[i]);
    sent_.push_back(messages[i]);
    ends_.push_back(messages_text_.size());
  }
}

void RequestBodyWriter::update_tools(const Json& tools) {
  if (tools_written_ && tools_ == tools) return;
  tools_ = tools;
  tools_text_ = to_json_text(tools);
  tools_written_ = true;
}

std::string RequestBodyWriter::write(const Json& skeleton, const Json& messages, const Json& tools) {
  std::string text = "{";
  for (const auto& [name, value] : skeleton.items()) {
    if (text.size() > 1) text += ',';
    text += to_json_text(name);
    text += ':';
    if (name == "messages" && messages.is_array()) {
      update_messages(messages);
      text += messages_text_;
      text += ']';
    } else if (name == "messages") {
      text += to_json_text(messages);
    } else if (name == "tools") {
      update_tools(tools);
      text += tools_text_;
    } else {
      text += to_json_text(value);
    }
  }
  text += '}';
  return text;
}

}  // namespace quorvel
