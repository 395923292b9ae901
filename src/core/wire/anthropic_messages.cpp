#include "core/wire/anthropic_messages.h"

#include <optional>
#include <utility>

#include "core/util/utf8.h"
#include "core/wire/delta_scan.h"
#include "core/wire/reply_limits.h"
#include "core/wire/sse_reader.h"

namespace quorvel {

namespace {

constexpr std::string_view kDataPrefix = "data:";

Json text_block(std::string text) {
  return {{"type", "text"}, {"text", std::move(text)}};
}

std::string text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (content.is_null()) return {};
  return to_json_text(content);
}

// A call's arguments as the object "input" must be; text that is not an object gives an empty one,
// since the API refuses anything else and the call was answered already.
Json input_of(const Json& arguments) {
  if (arguments.is_object()) return arguments;
  if (!arguments.is_string()) return Json::object();
  Json parsed = Json::parse(arguments.get<std::string>(), nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// The API takes tool ids of letters, digits, "_" and "-" only; other services' ids (Kimi's
// "functions.name:0") are mapped the same way in the call and in its result, so they still pair.
Json tool_id_of(const Json& id) {
  if (!id.is_string()) return "";
  std::string text = id.get<std::string>();
  for (char& c : text) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) c = '_';
  }
  return text;
}

// An image part of the chat-completions form as the Messages API's image block: a data URL gives
// the base64 source, any other URL the url source.
std::optional<Json> image_block(const Json& part) {
  const Json image_url = part.value("image_url", Json::object());
  if (!image_url.is_object() || !image_url.contains("url") || !image_url["url"].is_string())
    return std::nullopt;
  const std::string& url = image_url["url"].get_ref<const std::string&>();
  constexpr std::string_view kBase64 = ";base64,";
  const std::size_t marker = url.find(kBase64);
  if (url.starts_with("data:") && marker != std::string::npos) {
    return Json{{"type", "image"},
                {"source",
                 {{"type", "base64"},
                  {"media_type", url.substr(5, marker - 5)},
                  {"data", url.substr(marker + kBase64.size())}}}};
  }
  return Json{{"type", "image"}, {"source", {{"type", "url"}, {"url", url}}}};
}

// Parts in the chat-completions form become blocks; the images go first, as the vision guide
// advises.
Json blocks_of_parts(const Json& parts) {
  Json images = Json::array();
  Json others = Json::array();
  for (const Json& part : parts) {
    if (part.is_object() && part.value("type", "") == "image_url") {
      if (std::optional<Json> block = image_block(part)) images.push_back(std::move(*block));
      continue;
    }
    others.push_back(part);
  }
  for (Json& block : others) images.push_back(std::move(block));
  return images;
}

Json blocks_of_user(const Json& content) {
  if (content.is_array()) return blocks_of_parts(content);
  std::string text = text_of(content);
  if (text.empty()) return Json::array();
  return Json::array({text_block(std::move(text))});
}

Json blocks_of_assistant(const Json& message, bool& has_tool_blocks) {
  Json blocks = Json::array();
  if (const auto kept = message.find(kThinkingBlocksMember); kept != message.end() && kept->is_array()) {
    for (const Json& block : *kept) blocks.push_back(block);
  }
  if (const auto content = message.find("content"); content != message.end()) {
    std::string text = text_of(*content);
    if (!text.empty()) blocks.push_back(text_block(std::move(text)));
  }
  if (const auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
    for (const Json& call : *calls) {
      if (!call.is_object()) continue;
      const Json function = call.value("function", Json::object());
      if (!function.is_object()) continue;
      blocks.push_back({{"type", "tool_use"},
                        {"id", tool_id_of(call.value("id", Json()))},
                        {"name", function.value("name", Json(""))},
                        {"input", input_of(function.value("arguments", Json()))}});
      has_tool_blocks = true;
    }
  }
  return blocks;
}

// A single text block goes as the plain string form the documentation shows first.
Json compact(Json blocks) {
  if (blocks.size() == 1 && blocks[0].value("type", "") == "text") return blocks[0]["text"];
  return blocks;
}

// Walks a line's payload through the parser's SAX interface and keeps only a content_block_delta's
// index and text or thinking piece. Anything else (another event, a signature, tool input, a member
// given twice) is left to the full parse.
class DeltaEventScanner {
 public:
  bool scan(std::string_view payload) {
    if (!Json::sax_parse(payload.begin(), payload.end(), this)) return false;
    // The parser refuses invalid UTF-8 and lone surrogate escapes, which the full parse repairs.
    if (!utf8::is_valid(payload) || payload.find("\\ud") != std::string_view::npos ||
        payload.find("\\uD") != std::string_view::npos)
      return false;
    return is_delta_ && has_index_ && piece_ &&
           (thinking_ ? delta_type_ == "thinking_delta" : delta_type_ == "text_delta");
  }
  AnthropicStreamEvent event() {
    return {thinking_ ? AnthropicStreamEvent::Kind::thinking : AnthropicStreamEvent::Kind::text,
            std::move(*piece_)};
  }
  long long index() const { return index_; }

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t value) { return number(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return number(static_cast<long long>(value)); }
  bool number_float(Json::number_float_t, const std::string&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool string(std::string& value) {
    const Member member = std::exchange(next_, Member::none);
    switch (member) {
      case Member::type:
        is_delta_ = value == "content_block_delta";
        return is_delta_;
      case Member::delta_type:
        delta_type_ = std::move(value);
        return true;
      case Member::text:
      case Member::thinking:
        if (piece_) return false;
        thinking_ = member == Member::thinking;
        piece_ = std::move(value);
        return true;
      default:
        return false;
    }
  }
  bool start_object(std::size_t) {
    if (depth_ == 0 || (depth_ == 1 && std::exchange(next_, Member::none) == Member::delta && !seen_delta_)) {
      seen_delta_ = depth_ == 1;
      ++depth_;
      return true;
    }
    return false;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool key(std::string& name) {
    const auto once = [](bool& seen) { return !std::exchange(seen, true); };
    if (depth_ == 1) {
      if (name == "type" && once(seen_type_))
        next_ = Member::type;
      else if (name == "index" && once(seen_index_))
        next_ = Member::index;
      else if (name == "delta")
        next_ = Member::delta;
      else
        return false;
    } else {
      if (name == "type" && once(seen_delta_type_))
        next_ = Member::delta_type;
      else if (name == "text")
        next_ = Member::text;
      else if (name == "thinking")
        next_ = Member::thinking;
      else
        return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  enum class Member { none, type, index, delta, delta_type, text, thinking };
  bool number(long long value) {
    if (std::exchange(next_, Member::none) != Member::index) return false;
    index_ = value;
    has_index_ = true;
    return true;
  }

  int depth_ = 0;
  Member next_ = Member::none;
  bool seen_type_ = false;
  bool seen_index_ = false;
  bool seen_delta_ = false;
  bool seen_delta_type_ = false;
  bool is_delta_ = false;
  bool has_index_ = false;
  bool thinking_ = false;
  long long index_ = 0;
  std::string delta_type_;
  std::optional<std::string> piece_;
};

std::string string_member(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void lay_over(Json& into, const Json& usage) {
  if (!usage.is_object()) return;
  for (const auto& [name, value] : usage.items()) {
    if (!value.is_null()) into[name] = value;
  }
}

}  // namespace

AnthropicConversation anthropic_conversation_from(const ConversationMessages& messages) {
  AnthropicConversation out;
  if (!messages.is_array()) return out;
  std::string last_role;
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    const std::string role = string_member(message, "role");
    Json blocks;
    std::string as_role = role;
    if (role == "system") {
      const std::string text = text_of(message.value("content", Json()));
      if (text.empty()) continue;
      if (!out.system.empty()) out.system += "\n\n";
      out.system += text;
      continue;
    }
    if (role == "assistant") {
      blocks = blocks_of_assistant(message, out.has_tool_blocks);
    } else if (role == "tool") {
      as_role = "user";
      blocks = Json::array({{{"type", "tool_result"},
                             {"tool_use_id", tool_id_of(message.value("tool_call_id", Json()))},
                             {"content", text_of(message.value("content", Json()))}}});
      out.has_tool_blocks = true;
    } else {
      as_role = "user";
      blocks = blocks_of_user(message.value("content", Json()));
    }
    // The API refuses empty content; a message without any (a cut answer) says nothing to the model.
    if (blocks.empty()) continue;
    if (as_role == last_role && !out.messages.empty()) {
      Json& previous = out.messages.back()["content"];
      if (previous.is_string()) previous = Json::array({text_block(previous.get<std::string>())});
      for (Json& block : blocks) previous.push_back(std::move(block));
      continue;
    }
    out.messages.push_back({{"role", as_role}, {"content", std::move(blocks)}});
    last_role = as_role;
  }
  for (Json& message : out.messages) message["content"] = compact(std::move(message["content"]));
  return out;
}

Json anthropic_tools_from(const Json& definitions) {
  Json tools = Json::array();
  if (!definitions.is_array()) return tools;
  for (const Json& definition : definitions) {
    if (!definition.is_object() || !definition.contains("function") || !definition["function"].is_object()) {
      tools.push_back(definition);
      continue;
    }
    const Json& function = definition["function"];
    Json tool = {{"name", function.value("name", Json(""))}};
    if (function.contains("description")) tool["description"] = function["description"];
    Json schema = function.value("parameters", Json());
    if (!schema.is_object()) schema = {{"type", "object"}, {"properties", Json::object()}};
    if (!schema.contains("type")) schema["type"] = "object";
    tool["input_schema"] = std::move(schema);
    tools.push_back(std::move(tool));
  }
  return tools;
}

Json assistant_message_from_blocks(const Json& blocks) {
  std::string text;
  std::string reasoning;
  Json calls = Json::array();
  Json thinking = Json::array();
  if (blocks.is_array()) {
    for (const Json& block : blocks) {
      const std::string type = string_member(block, "type");
      if (type == "text") {
        text += string_member(block, "text");
      } else if (type == "thinking" || type == "redacted_thinking") {
        reasoning += string_member(block, "thinking");
        thinking.push_back(block);
      } else if (type == "tool_use") {
        const Json input = block.value("input", Json::object());
        calls.push_back({{"id", block.value("id", Json(""))},
                         {"type", "function"},
                         {"function",
                          {{"name", block.value("name", Json(""))},
                           {"arguments", to_json_text(input.is_object() ? input : Json::object())}}}});
      }
    }
  }
  Json message = {{"role", "assistant"}, {"content", std::move(text)}};
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  if (!reasoning.empty()) message["reasoning_content"] = std::move(reasoning);
  if (!thinking.empty()) message[kThinkingBlocksMember] = std::move(thinking);
  return message;
}

std::string finish_reason_from_stop_reason(const std::string& stop_reason) {
  if (stop_reason == "max_tokens" || stop_reason == "model_context_window_exceeded") return "length";
  if (stop_reason == "refusal") return "content_filter";
  if (stop_reason == "tool_use") return "tool_calls";
  if (stop_reason == "end_turn" || stop_reason == "stop_sequence") return "stop";
  return stop_reason;
}

std::string anthropic_error_reason(const Json& error_body) {
  const Json& error =
      error_body.is_object() && error_body.contains("error") ? error_body["error"] : error_body;
  if (std::string message = string_member(error, "message"); !message.empty()) return message;
  if (std::string type = string_member(error, "type"); !type.empty()) return type;
  return error.is_string() ? error.get<std::string>() : to_json_text(error);
}

AnthropicStreamDecoder::Block& AnthropicStreamDecoder::block_at(long long index) {
  // Pieces come block after block, so the last block asked for is nearly always the one; a map's
  // elements stay where they are as others are added.
  if (last_block_ == nullptr || last_index_ != index) {
    last_block_ = &blocks_[index];
    last_index_ = index;
  }
  return *last_block_;
}

AnthropicStreamEvent AnthropicStreamDecoder::line(std::string_view line) {
  if (!line.starts_with(kDataPrefix)) return {};
  std::string_view payload = line.substr(kDataPrefix.size());
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  // Nearly every line: read in one pass, nested far less deep than the limit.
  if (std::optional<MessagesPiece> piece = pieces_.scan(payload)) {
    Block& block = block_at(piece->index);
    (piece->thinking ? block.thinking : block.text) += piece->text;
    return {piece->thinking ? AnthropicStreamEvent::Kind::thinking : AnthropicStreamEvent::Kind::text,
            std::move(piece->text)};
  }
  if (nests_deeper_than(payload, kMaxReplyNesting))
    return {AnthropicStreamEvent::Kind::error, too_deep_reason()};
  DeltaEventScanner scanner;
  if (scanner.scan(payload)) {
    AnthropicStreamEvent event = scanner.event();
    Block& block = block_at(scanner.index());
    (event.kind == AnthropicStreamEvent::Kind::thinking ? block.thinking : block.text) += event.text;
    return event;
  }
  return whole_event(payload);
}

AnthropicStreamEvent AnthropicStreamDecoder::whole_event(std::string_view payload) {
  const std::string text = utf8::sanitized(payload);
  Json event = Json::parse(text, nullptr, false);
  if (event.is_discarded()) event = Json::parse(with_lone_surrogates_replaced(text), nullptr, false);
  if (!event.is_object()) return {};
  const std::string type = string_member(event, "type");
  const auto index = [&event]() -> long long {
    const Json found = event.value("index", Json());
    return found.is_number_integer() ? found.get<long long>() : 0;
  };
  if (type == "error") return {AnthropicStreamEvent::Kind::error, anthropic_error_reason(event)};
  if (type == "message_start") {
    const Json message = event.value("message", Json::object());
    if (message.is_object()) lay_over(usage_, message.value("usage", Json()));
    return {};
  }
  if (type == "content_block_start") {
    Block& block = block_at(index());
    block.start = event.value("content_block", Json::object());
    if (!block.start.is_object()) block.start = Json::object();
    // A start may carry text already; it is the beginning of the block's pieces.
    std::string first = string_member(block.start, "text");
    std::string first_thought = string_member(block.start, "thinking");
    block.signature = string_member(block.start, "signature");
    block.text += first;
    block.thinking += first_thought;
    if (!first_thought.empty()) return {AnthropicStreamEvent::Kind::thinking, std::move(first_thought)};
    if (!first.empty()) return {AnthropicStreamEvent::Kind::text, std::move(first)};
    return {};
  }
  if (type == "content_block_delta") {
    Block& block = block_at(index());
    const Json delta = event.value("delta", Json::object());
    const std::string delta_type = string_member(delta, "type");
    if (delta_type == "text_delta") {
      std::string piece = string_member(delta, "text");
      block.text += piece;
      return {AnthropicStreamEvent::Kind::text, std::move(piece)};
    }
    if (delta_type == "thinking_delta") {
      std::string piece = string_member(delta, "thinking");
      block.thinking += piece;
      return {AnthropicStreamEvent::Kind::thinking, std::move(piece)};
    }
    if (delta_type == "signature_delta") block.signature += string_member(delta, "signature");
    if (delta_type == "input_json_delta") block.input_json += string_member(delta, "partial_json");
    return {};
  }
  if (type == "message_delta") {
    const Json delta = event.value("delta", Json::object());
    if (std::string stop = string_member(delta, "stop_reason"); !stop.empty()) stop_reason_ = std::move(stop);
    lay_over(usage_, event.value("usage", Json()));
    return {};
  }
  if (type == "message_stop") return {AnthropicStreamEvent::Kind::stop, {}};
  // ping, content_block_stop and event types added later carry nothing to act on.
  return {};
}

Json AnthropicStreamDecoder::blocks() const {
  Json blocks = Json::array();
  for (const auto& [index, block] : blocks_) {
    Json whole = block.start.is_object() ? block.start : Json::object();
    const std::string type = string_member(whole, "type");
    if (type == "thinking") {
      whole["thinking"] = block.thinking;
      whole["signature"] = block.signature;
    } else if (type == "tool_use") {
      // Input arrives as pieces of JSON text; none at all is a call without arguments.
      Json input = block.input_json.empty() ? Json::object() : Json::parse(block.input_json, nullptr, false);
      whole["input"] = input.is_object() ? std::move(input) : Json::object();
    } else if (type == "text" || type.empty()) {
      whole["type"] = "text";
      whole["text"] = block.text;
    }
    blocks.push_back(std::move(whole));
  }
  return blocks;
}

}  // namespace quorvel
