#include "core/engine/model_reply.h"

#include <cstdint>

namespace quorvel {

namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

std::int64_t count_at(const Json& object, const char* name) {
  if (!object.is_object()) return -1;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return -1;
  return found->get<std::int64_t>();
}

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

std::string_view trim_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  return text.substr(i);
}

// How many characters at the end of `text` begin `tag`, so a tag cut between pieces is held back.
std::size_t tag_start_at_end(std::string_view text, std::string_view tag) {
  for (std::size_t length = std::min(text.size(), tag.size() - 1); length > 0; --length) {
    if (tag.starts_with(text.substr(text.size() - length))) return length;
  }
  return 0;
}

// Streamed pieces of one member: text is joined, objects are laid over, and array elements that
// name an index (reasoning_details) are joined with the element of that index.
void merge_piece(Json& into, const Json& piece);

void merge_indexed_element(Json& into, const Json& element) {
  if (element.is_object() && element.contains("index")) {
    for (Json& existing : into) {
      if (!existing.is_object() || existing.value("index", Json()) != element["index"]) continue;
      for (const auto& [name, value] : element.items()) {
        if (value.is_null()) continue;
        const bool joined = name == "text" || name == "summary" || name == "data";
        if (joined && existing.contains(name) && existing[name].is_string() && value.is_string()) {
          existing[name] = existing[name].get<std::string>() + value.get<std::string>();
        } else if (!existing.contains(name) || existing[name].is_null()) {
          existing[name] = value;
        }
      }
      return;
    }
  }
  into.push_back(element);
}

void merge_piece(Json& into, const Json& piece) {
  if (piece.is_null()) return;
  if (into.is_null()) {
    into = piece;
  } else if (into.is_string() && piece.is_string()) {
    into = into.get<std::string>() + piece.get<std::string>();
  } else if (into.is_array() && piece.is_array()) {
    for (const Json& element : piece) merge_indexed_element(into, element);
  } else if (into.is_object() && piece.is_object()) {
    for (const auto& [name, value] : piece.items()) merge_piece(into[name], value);
  } else {
    into = piece;
  }
}

}  // namespace

TokenUsage token_usage_from(const Json& usage) {
  TokenUsage counts;
  counts.raw = usage.is_object() ? usage : Json::object();
  counts.prompt_tokens = count_at(usage, "prompt_tokens");
  counts.completion_tokens = count_at(usage, "completion_tokens");
  if (usage.is_object() && usage.contains("completion_tokens_details"))
    counts.reasoning_tokens = count_at(usage["completion_tokens_details"], "reasoning_tokens");
  counts.cache_hit_tokens = count_at(usage, "prompt_cache_hit_tokens");
  counts.cache_miss_tokens = count_at(usage, "prompt_cache_miss_tokens");
  if (counts.cache_hit_tokens < 0 && usage.is_object() && usage.contains("prompt_tokens_details")) {
    counts.cache_hit_tokens = count_at(usage["prompt_tokens_details"], "cached_tokens");
    if (counts.cache_hit_tokens >= 0 && counts.prompt_tokens >= counts.cache_hit_tokens)
      counts.cache_miss_tokens = counts.prompt_tokens - counts.cache_hit_tokens;
  }
  return counts;
}

std::string reasoning_of(const Json& message) {
  if (!message.is_object()) return {};
  for (const char* member : {"reasoning_content", "reasoning"}) {
    const auto found = message.find(member);
    if (found != message.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
      return found->get<std::string>();
  }
  return {};
}

ThinkTagSplitter::Split ThinkTagSplitter::feed(std::string_view piece) {
  switch (state_) {
    case State::plain:
      return {{}, std::string(piece), true};
    case State::after_block:
      return after_block(piece);
    case State::inside:
      return inside(std::move(held_) + std::string(piece));
    case State::start:
      break;
  }
  if (held_.empty() && piece.empty()) return {{}, {}, true};
  held_ += piece;
  const std::string_view head = trim_leading_space(held_);
  if (head.starts_with(kOpenTag)) {
    state_ = State::inside;
    found_block_ = true;
    std::string rest(head.substr(kOpenTag.size()));
    held_.clear();
    return inside(std::move(rest));
  }
  if (head.empty() || kOpenTag.starts_with(head)) return {};
  state_ = State::plain;
  Split split{{}, std::move(held_), false};
  held_.clear();
  return split;
}

ThinkTagSplitter::Split ThinkTagSplitter::inside(std::string text) {
  const std::size_t close = text.find(kCloseTag);
  if (close != std::string::npos) {
    state_ = State::after_block;
    Split split = after_block(std::string_view(text).substr(close + kCloseTag.size()));
    split.reasoning = text.substr(0, close);
    return split;
  }
  const std::size_t kept = tag_start_at_end(text, kCloseTag);
  held_ = text.substr(text.size() - kept);
  text.resize(text.size() - kept);
  return {std::move(text), {}, false};
}

ThinkTagSplitter::Split ThinkTagSplitter::after_block(std::string_view text) {
  const std::string_view answer = trim_leading_space(text);
  // White space only so far: the answer has not begun, so what follows may still start with more.
  if (!answer.empty()) state_ = State::plain;
  return {{}, std::string(answer), false};
}

ThinkTagSplitter::Split ThinkTagSplitter::finish() {
  Split split;
  if (state_ == State::inside) split.reasoning = std::move(held_);
  if (state_ == State::start) split.answer = std::move(held_);
  held_.clear();
  return split;
}

std::pair<std::string, std::string> split_inline_thinking(const std::string& content) {
  ThinkTagSplitter splitter;
  ThinkTagSplitter::Split first = splitter.feed(content);
  ThinkTagSplitter::Split last = splitter.finish();
  if (!splitter.found_block()) return {std::string(), content};
  return {first.reasoning + last.reasoning, first.answer + last.answer};
}

void ReplyAssembler::add_reasoning(const std::string& member, const std::string& piece) {
  if (reasoning_member_.empty()) reasoning_member_ = member;
  reasoning_ += piece;
}

void ReplyAssembler::add_tool_call_deltas(const Json& deltas) {
  if (!deltas.is_array()) return;
  for (const Json& delta : deltas) {
    if (!delta.is_object()) continue;
    long long index = last_call_index_;
    if (delta.contains("index") && delta["index"].is_number_integer()) {
      index = delta["index"].get<long long>();
    } else if (index < 0 || (delta.contains("id") && delta["id"].is_string())) {
      // Without an index a delta carrying an id opens the next call; others continue the last one.
      index = last_call_index_ + 1;
    }
    last_call_index_ = index;
    Json& call = tool_calls_[index];
    if (call.is_null())
      call = {{"id", nullptr}, {"type", "function"}, {"function", {{"name", ""}, {"arguments", ""}}}};
    for (const auto& [name, value] : delta.items()) {
      if (name == "index" || value.is_null()) continue;
      if (name == "id" || name == "type") {
        if (call[name].is_null() || name == "type") call[name] = value;
        continue;
      }
      if (name == "function" && value.is_object()) {
        Json& function = call["function"];
        for (const auto& [part, part_value] : value.items()) {
          if (part == "name" && part_value.is_string()) {
            if (function["name"].get_ref<const std::string&>().empty()) function["name"] = part_value;
          } else if (part == "arguments" && part_value.is_string()) {
            function["arguments"] = function["arguments"].get<std::string>() + part_value.get<std::string>();
          } else {
            merge_piece(function[part], part_value);
          }
        }
        continue;
      }
      merge_piece(call[name], value);
    }
  }
}

void ReplyAssembler::add_delta_members(const Json& members) {
  if (!members.is_object()) return;
  for (const auto& [name, value] : members.items()) merge_piece(members_[name], value);
}

Json ReplyAssembler::message(std::string content) const {
  Json message = {{"role", "assistant"}, {"content", std::move(content)}};
  if (!reasoning_.empty()) message[reasoning_member_] = reasoning_;
  for (const auto& [name, value] : members_.items()) {
    if (!message.contains(name)) message[name] = value;
  }
  if (!tool_calls_.empty()) {
    Json calls = Json::array();
    for (const auto& [index, call] : tool_calls_) {
      Json whole = call;
      if (whole["id"].is_null()) whole.erase("id");
      calls.push_back(std::move(whole));
    }
    message["tool_calls"] = std::move(calls);
  }
  return message;
}

}  // namespace quorvel
