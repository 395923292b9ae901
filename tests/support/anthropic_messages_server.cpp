#include "support/anthropic_messages_server.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "core/util/base64.h"
#include "core/util/utf8.h"

namespace quorvel::testing {

namespace {

std::string signature_of(const std::string& thinking) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : thinking) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char text[32];
  std::snprintf(text, sizeof text, "sig%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string default_stop_reason(const std::vector<Json>& blocks) {
  for (const Json& block : blocks) {
    if (block.value("type", "") == "tool_use") return "tool_use";
  }
  return "end_turn";
}

// About three pieces, cut between characters as the service cuts tokens.
std::vector<std::string> pieces_of(const std::string& text) {
  const std::size_t length = utf8::code_point_count(text);
  std::vector<std::string> pieces;
  const std::size_t step = std::max<std::size_t>(1, (length + 2) / 3);
  std::string rest = text;
  while (!rest.empty()) {
    std::string piece = utf8::first_code_points(rest, step);
    rest.erase(0, piece.size());
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

Json delta_event(std::size_t index, Json delta) {
  return {{"type", "content_block_delta"}, {"index", index}, {"delta", std::move(delta)}};
}

Reply refusal(int status, const std::string& type, const std::string& message) {
  return anthropic::error(status, type, message);
}
Reply invalid(const std::string& message) {
  return refusal(400, "invalid_request_error", message);
}

bool allowed_member(const std::string& name) {
  static const std::set<std::string> kMembers = {
      "model",  "messages", "max_tokens",     "system", "temperature", "tools",    "tool_choice",
      "stream", "thinking", "stop_sequences", "top_k",  "top_p",       "metadata", "service_tier"};
  return kMembers.count(name) > 0;
}

std::string at(std::size_t message, std::size_t block) {
  return "messages." + std::to_string(message) + ".content." + std::to_string(block);
}

// What the vision guide and the API reference say of an image block: a base64 or url source, the
// media type one of four, the data valid base64 of at most 5 MB.
std::optional<Reply> image_problem(const Json& block, const std::string& where) {
  const Json source = block.value("source", Json());
  if (!source.is_object()) return invalid(where + ".image.source: Field required");
  const std::string type = source.value("type", "");
  if (type == "url") {
    if (!source.value("url", Json()).is_string())
      return invalid(where + ".image.source.url.url: Field required");
    return std::nullopt;
  }
  if (type != "base64")
    return invalid(where + ".image.source: Input tag '" + type +
                   "' found using 'type' does not match any of the expected tags: 'base64', 'url'");
  static const std::set<std::string> kMediaTypes = {"image/jpeg", "image/png", "image/gif", "image/webp"};
  if (!kMediaTypes.count(source.value("media_type", "")))
    return invalid(where +
                   ".image.source.base64.media_type: Input should be 'image/jpeg', 'image/png', 'image/gif' "
                   "or 'image/webp'");
  const Json data = source.value("data", Json());
  if (!data.is_string()) return invalid(where + ".image.source.base64.data: Field required");
  constexpr std::size_t kMaxBase64 = 5 * 1024 * 1024;
  if (data.get_ref<const std::string&>().size() > kMaxBase64)
    return invalid(where + ".image.source.base64: image exceeds 5 MB maximum: " +
                   std::to_string(data.get_ref<const std::string&>().size()) + " bytes > 5242880 bytes");
  try {
    (void)base64_decode(data.get_ref<const std::string&>());
  } catch (const std::invalid_argument&) {
    return invalid(where + ".image.source.base64.data: The image data is not valid base64");
  }
  return std::nullopt;
}

// What is wrong with the messages, or nothing.
std::optional<Reply> check_messages(const Json& messages, bool thinking_on, bool& tool_blocks) {
  if (!messages.is_array()) return invalid("messages: Input should be a valid list");
  if (messages.empty()) return invalid("messages: at least one message is required");
  std::vector<std::string> open_calls;
  std::optional<std::size_t> last_assistant;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json& message = messages[i];
    const std::string role = message.is_object() ? message.value("role", "") : "";
    if (role != "user" && role != "assistant")
      return invalid("messages." + std::to_string(i) + ".role: Input should be 'user' or 'assistant'");
    if (i == 0 && role != "user") return invalid("messages: first message must use the \"user\" role");
    const Json content = message.value("content", Json());
    Json blocks = content.is_string() ? Json::array({{{"type", "text"}, {"text", content}}}) : content;
    if (!blocks.is_array() || blocks.empty())
      return invalid("messages." + std::to_string(i) +
                     ": all messages must have non-empty content except for the optional final assistant "
                     "message");
    std::vector<std::string> answered;
    std::vector<std::string> calls;
    bool other_content = false;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const Json& block = blocks[b];
      const std::string type = block.is_object() ? block.value("type", "") : "";
      if (type == "text") {
        if (!block.value("text", Json()).is_string() || block["text"].get<std::string>().empty())
          return invalid(at(i, b) + ".text: text content blocks must be non-empty");
        other_content = true;
      } else if (type == "tool_result") {
        if (role != "user")
          return invalid(at(i, b) + ": tool_result blocks may only appear in user messages");
        if (other_content)
          return invalid("messages." + std::to_string(i) +
                         ": tool_result blocks must come first in the user message content");
        const std::string id = block.value("tool_use_id", "");
        if (std::find(open_calls.begin(), open_calls.end(), id) == open_calls.end())
          return invalid(at(i, b) + ": unexpected `tool_use_id` found in `tool_result` blocks: " + id +
                         ". Each `tool_result` block must have a corresponding `tool_use` block in the "
                         "previous message.");
        answered.push_back(id);
        tool_blocks = true;
      } else if (type == "tool_use") {
        if (role != "assistant")
          return invalid(at(i, b) + ": tool_use blocks may only appear in assistant messages");
        if (!block.value("input", Json()).is_object())
          return invalid(at(i, b) + ".input: Input should be a valid dictionary");
        const std::string id = block.value("id", "");
        if (id.empty() ||
            id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
                std::string::npos)
          return invalid(at(i, b) + ".id: String should match pattern '^[a-zA-Z0-9_-]+$'");
        calls.push_back(id);
        tool_blocks = true;
      } else if (type == "thinking") {
        if (role != "assistant")
          return invalid(at(i, b) + ": thinking blocks may only appear in assistant messages");
        const Json thought = block.value("thinking", Json());
        const Json signature = block.value("signature", Json());
        if (!thought.is_string() || !signature.is_string() ||
            signature.get<std::string>() != signature_of(thought.get<std::string>()))
          return invalid(at(i, b) + ": Invalid `signature` in `thinking` block");
      } else if (type == "redacted_thinking") {
        if (!block.value("data", Json()).is_string()) return invalid(at(i, b) + ".data: Field required");
      } else if (type == "image") {
        if (std::optional<Reply> problem = image_problem(block, at(i, b))) return problem;
        other_content = true;
      } else {
        return invalid(at(i, b) + ".type: Input tag '" + type +
                       "' found using 'type' does not match any of the expected tags");
      }
    }
    if (!open_calls.empty()) {
      for (const std::string& id : open_calls) {
        if (std::find(answered.begin(), answered.end(), id) == answered.end())
          return invalid("messages." + std::to_string(i - 1) +
                         ": `tool_use` ids were found without `tool_result` blocks immediately after: " + id +
                         ". Each `tool_use` block must have a corresponding `tool_result` block in the next "
                         "message.");
      }
    }
    open_calls = calls;
    if (role == "assistant") last_assistant = i;
  }
  if (thinking_on && last_assistant) {
    const Json& message = messages[*last_assistant];
    const Json& content = message["content"];
    bool calls = false;
    if (content.is_array()) {
      for (const Json& block : content) calls = calls || block.value("type", "") == "tool_use";
    }
    const std::string first = content.is_array() ? content[0].value("type", "") : "text";
    if (calls && first != "thinking" && first != "redacted_thinking")
      return invalid(at(*last_assistant, 0) +
                     ".type: Expected `thinking` or `redacted_thinking`, but found `" + first +
                     "`. When `thinking` is enabled, a final `assistant` message must start with a thinking "
                     "block (preceeding the lastmost set of `tool_use` and `tool_result` blocks).");
  }
  return std::nullopt;
}

std::optional<Reply> check_tools(const Json& body) {
  if (!body.contains("tools")) return std::nullopt;
  const Json& tools = body["tools"];
  if (!tools.is_array()) return invalid("tools: Input should be a valid list");
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const Json& tool = tools[i];
    const std::string where = "tools." + std::to_string(i);
    if (!tool.is_object() || !tool.value("name", Json()).is_string())
      return invalid(where + ".name: Field required");
    for (const auto& [name, value] : tool.items()) {
      if (name != "name" && name != "description" && name != "input_schema" && name != "cache_control" &&
          name != "type")
        return invalid(where + ".custom." + name + ": Extra inputs are not permitted");
    }
    if (!tool.contains("input_schema")) return invalid(where + ".custom.input_schema: Field required");
    if (!tool["input_schema"].is_object() || tool["input_schema"].value("type", "") != "object")
      return invalid(where + ".custom.input_schema.type: Input should be 'object'");
  }
  return std::nullopt;
}

}  // namespace

std::string messages_url(const ScriptedChatServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/messages";
}

Json text_block(const std::string& text) {
  return {{"type", "text"}, {"text", text}};
}

Json thinking_block(const std::string& thinking) {
  return {{"type", "thinking"}, {"thinking", thinking}, {"signature", signature_of(thinking)}};
}

Json redacted_thinking_block(const std::string& data) {
  return {{"type", "redacted_thinking"}, {"data", data}};
}

Json tool_use_block(const std::string& id, const std::string& name, const Json& input) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}};
}

Json default_anthropic_usage() {
  return {{"input_tokens", 120},
          {"cache_creation_input_tokens", 30},
          {"cache_read_input_tokens", 400},
          {"output_tokens", 42}};
}

namespace anthropic {

Reply message(const std::vector<Json>& blocks, std::string stop_reason, Json usage) {
  if (stop_reason.empty()) stop_reason = default_stop_reason(blocks);
  return Reply::json({{"id", "msg_scripted"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", "claude-sonnet-4-5"},
                      {"content", Json(blocks)},
                      {"stop_reason", stop_reason},
                      {"stop_sequence", nullptr},
                      {"usage", std::move(usage)}});
}

std::vector<Json> stream_events(const std::vector<Json>& blocks, std::string stop_reason, Json usage) {
  if (stop_reason.empty()) stop_reason = default_stop_reason(blocks);
  Json start_usage = usage;
  start_usage["output_tokens"] = 1;
  std::vector<Json> events;
  events.push_back({{"type", "message_start"},
                    {"message",
                     {{"id", "msg_scripted"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", "claude-sonnet-4-5"},
                      {"content", Json::array()},
                      {"stop_reason", nullptr},
                      {"stop_sequence", nullptr},
                      {"usage", start_usage}}}});
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Json& block = blocks[i];
    const std::string type = block.value("type", "");
    Json start = block;
    if (type == "text") start["text"] = "";
    if (type == "thinking") start = {{"type", "thinking"}, {"thinking", ""}};
    if (type == "tool_use") start["input"] = Json::object();
    events.push_back({{"type", "content_block_start"}, {"index", i}, {"content_block", start}});
    if (i == 0) events.push_back({{"type", "ping"}});
    if (type == "text") {
      for (const std::string& piece : pieces_of(block["text"].get<std::string>()))
        events.push_back(delta_event(i, {{"type", "text_delta"}, {"text", piece}}));
    } else if (type == "thinking") {
      for (const std::string& piece : pieces_of(block["thinking"].get<std::string>()))
        events.push_back(delta_event(i, {{"type", "thinking_delta"}, {"thinking", piece}}));
      events.push_back(delta_event(i, {{"type", "signature_delta"}, {"signature", block["signature"]}}));
    } else if (type == "tool_use") {
      for (const std::string& piece : pieces_of(to_json_text(block["input"])))
        events.push_back(delta_event(i, {{"type", "input_json_delta"}, {"partial_json", piece}}));
    }
    events.push_back({{"type", "content_block_stop"}, {"index", i}});
  }
  events.push_back({{"type", "message_delta"},
                    {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                    {"usage", {{"output_tokens", usage.value("output_tokens", 0)}}}});
  events.push_back({{"type", "message_stop"}});
  return events;
}

Reply split_events(const std::vector<Json>& events, unsigned seed) {
  std::string body;
  for (const Json& event : events)
    body += "event: " + event.value("type", std::string()) + "\ndata: " + to_json_text(event) + "\n\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(1, 40);
  std::vector<std::string> writes;
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t take = std::min(length(random), body.size() - pos);
    writes.push_back(body.substr(pos, take));
    pos += take;
  }
  return Reply::sse_raw(std::move(writes)).write_pause(std::chrono::milliseconds(1));
}

Reply stream(const std::vector<Json>& blocks, std::string stop_reason, unsigned seed) {
  return split_events(stream_events(blocks, std::move(stop_reason)), seed);
}

Reply error(int status, const std::string& type, const std::string& message) {
  return Reply::json({{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}, status);
}

Json error_event(const std::string& type, const std::string& message) {
  return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

}  // namespace anthropic

ScriptedChatServer::Validator anthropic_messages_validator(AnthropicRules rules) {
  return [rules = std::move(rules)](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.header("x-api-key").value_or("") != rules.key)
      return refusal(401, "authentication_error", "invalid x-api-key");
    if (!request.header("anthropic-version")) return invalid("anthropic-version: header is required");
    if (request.method == "GET" && request.path.ends_with("/v1/models")) {
      Json data = Json::array();
      for (const std::string& model : rules.models) {
        data.push_back({{"type", "model"},
                        {"id", model},
                        {"display_name", model},
                        {"created_at", "2025-09-29T00:00:00Z"}});
      }
      return Reply::json({{"data", data},
                          {"has_more", false},
                          {"first_id", rules.models.front()},
                          {"last_id", rules.models.back()}});
    }
    if (request.method != "POST" || !request.path.ends_with("/v1/messages"))
      return refusal(404, "not_found_error", "Not Found");
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object())
      return invalid("There was an error parsing the body of your request: invalid JSON");
    for (const auto& [name, value] : body.items()) {
      if (!allowed_member(name)) return invalid(name + ": Extra inputs are not permitted");
    }
    if (!body.contains("model")) return invalid("model: Field required");
    if (!body.contains("max_tokens")) return invalid("max_tokens: Field required");
    if (!body["max_tokens"].is_number_integer() || body["max_tokens"].get<long long>() < 1)
      return invalid("max_tokens: Input should be a valid integer greater than or equal to 1");
    const std::string model = body["model"].is_string() ? body["model"].get<std::string>() : "";
    if (std::find(rules.models.begin(), rules.models.end(), model) == rules.models.end())
      return refusal(404, "not_found_error", "model: " + model);
    if (body.contains("system") && !body["system"].is_string() && !body["system"].is_array())
      return invalid("system: Input should be a valid string");
    if (body.contains("temperature") &&
        (!body["temperature"].is_number() || body["temperature"].get<double>() < 0 ||
         body["temperature"].get<double>() > 1))
      return invalid("temperature: Input should be less than or equal to 1");
    bool thinking_on = false;
    if (body.contains("thinking")) {
      const Json& thinking = body["thinking"];
      const std::string type = thinking.is_object() ? thinking.value("type", "") : "";
      if (type == "enabled") {
        thinking_on = true;
        const Json budget = thinking.value("budget_tokens", Json());
        if (!budget.is_number_integer()) return invalid("thinking.enabled.budget_tokens: Field required");
        if (budget.get<long long>() < 1024)
          return invalid("thinking.enabled.budget_tokens: Input should be greater than or equal to 1024");
        if (budget.get<long long>() >= body["max_tokens"].get<long long>())
          return invalid(
              "`max_tokens` must be greater than `thinking.budget_tokens`. Please consult our "
              "documentation at "
              "https://docs.claude.com/en/docs/build-with-claude/"
              "extended-thinking#max-tokens-and-context-window-size");
        if (body.contains("temperature") && body["temperature"] != 1)
          return invalid(
              "`temperature` may only be set to 1 when thinking is enabled. Please consult our "
              "documentation at "
              "https://docs.claude.com/en/docs/build-with-claude/extended-thinking#feature-compatibility");
      } else if (type != "disabled") {
        return invalid("thinking: Input tag '" + type +
                       "' found using 'type' does not match any of the expected tags: 'enabled', 'disabled'");
      }
    }
    if (std::optional<Reply> wrong = check_tools(body)) return wrong;
    if (body.contains("tool_choice")) {
      const std::string choice = body["tool_choice"].is_object() ? body["tool_choice"].value("type", "") : "";
      if (choice != "auto" && choice != "any" && choice != "tool" && choice != "none")
        return invalid("tool_choice: Input tag '" + choice +
                       "' found using 'type' does not match any of the expected tags");
      if (!body.contains("tools"))
        return invalid("tool_choice: tool_choice may only be specified while providing tools.");
      if (thinking_on && (choice == "any" || choice == "tool"))
        return invalid("Thinking may not be enabled when tool_choice forces tool use.");
    }
    bool tool_blocks = false;
    if (std::optional<Reply> wrong = check_messages(body.value("messages", Json()), thinking_on, tool_blocks))
      return wrong;
    if (tool_blocks && (!body.contains("tools") || body["tools"].empty()))
      return invalid("Requests which include `tool_use` or `tool_result` blocks must define tools.");
    return std::nullopt;
  };
}

}  // namespace quorvel::testing
