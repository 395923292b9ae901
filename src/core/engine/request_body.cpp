#include "core/engine/request_body.h"

#include <algorithm>
#include <utility>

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

void RequestBodyWriter::update_frame(const Json& skeleton) {
  if (!frame_.empty() && skeleton_ == skeleton) return;
  skeleton_ = skeleton;
  frame_.assign(1, "{");
  holes_.clear();
  bool first = true;
  for (const auto& [name, value] : skeleton.items()) {
    std::string& piece = frame_.back();
    if (!std::exchange(first, false)) piece += ',';
    piece += to_json_text(name);
    piece += ':';
    if (name == "messages" || name == "tools") {
      holes_.push_back(name == "messages" ? Hole::messages : Hole::tools);
      frame_.emplace_back();
    } else {
      piece += to_json_text(value);
    }
  }
  frame_.back() += '}';
}

std::string RequestBodyWriter::write(const Json& skeleton, const Json& messages, const Json& tools) {
  update_frame(skeleton);
  std::string text = frame_.front();
  for (std::size_t i = 0; i < holes_.size(); ++i) {
    if (holes_[i] == Hole::tools) {
      update_tools(tools);
      text += tools_text_;
    } else if (messages.is_array()) {
      update_messages(messages);
      text += messages_text_;
      text += ']';
    } else {
      text += to_json_text(messages);
    }
    text += frame_[i + 1];
  }
  return text;
}

}  // namespace quorvel
