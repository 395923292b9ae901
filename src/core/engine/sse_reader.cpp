#include "engine/sse_reader.h"

#include "util/json.h"
#include "util/utf8.h"

namespace quorvel {

bool SseLineSplitter::emit(std::string_view line) {
  if (!on_line_(line)) stopped_ = true;
  return !stopped_;
}

bool SseLineSplitter::feed(std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size() && !stopped_; ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') {
      after_cr_ = false;
      continue;
    }
    if (c == '\n' && after_cr_ && i == start) {
      // The LF of a CRLF whose CR ended the previous read or line.
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    after_cr_ = c == '\r';
    if (partial_.empty()) {
      emit(bytes.substr(start, i - start));
    } else {
      partial_.append(bytes.substr(start, i - start));
      const std::string line = std::move(partial_);
      partial_.clear();
      emit(line);
    }
    start = i + 1;
  }
  if (!stopped_ && start < bytes.size()) partial_.append(bytes.substr(start));
  return !stopped_;
}

bool SseLineSplitter::finish() {
  if (stopped_ || partial_.empty()) return !stopped_;
  const std::string line = std::move(partial_);
  partial_.clear();
  return emit(line);
}

namespace {

constexpr std::string_view kDataPrefix = "data: ";

std::string error_message(const Json& error) {
  if (error.is_object() && error.contains("message") && error["message"].is_string()) {
    return error["message"].get<std::string>();
  }
  return error.is_string() ? error.get<std::string>() : to_json_text(error);
}

}  // namespace

StreamEvent parse_stream_line(std::string_view line) {
  if (!line.starts_with(kDataPrefix)) return {};
  const std::string_view payload = line.substr(kDataPrefix.size());
  if (payload == "[DONE]") return {StreamEvent::Kind::kDone, {}};
  Json chunk = Json::parse(utf8::sanitized(payload), nullptr, false);
  if (chunk.is_discarded() || !chunk.is_object()) return {};
  if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
    return {StreamEvent::Kind::kError, error_message(*error)};
  }
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return {};
  const Json& first = choices->front();
  if (!first.is_object()) return {};
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return {};
  const auto content = delta->find("content");
  // A null content (the role chunk of many servers) carries no text.
  if (content == delta->end() || !content->is_string()) return {};
  return {StreamEvent::Kind::kPiece, content->get<std::string>()};
}

}  // namespace quorvel
