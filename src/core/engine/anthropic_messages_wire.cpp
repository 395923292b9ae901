#include "core/engine/anthropic_messages_wire.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/engine/model_client.h"
#include "core/engine/service_profiles.h"
#include "core/util/python_repr.h"
#include "core/wire/anthropic_messages.h"

namespace quorvel {

namespace {

constexpr const char* kUnparsableResponse = "无法解析响应";
constexpr int kMaxTokens = 2000;
// "max_tokens" with thinking on where the service's table names no larger room: the budget of the
// thought beside the answer's 2000, well within every current Claude model's output limit.
constexpr int kThinkingRoom = 16'384;
// The smallest budget_tokens the API takes.
constexpr int kLeastBudget = 1'024;

std::int64_t count_at(const Json& usage, const char* name) {
  const auto found = usage.find(name);
  return found != usage.end() && found->is_number_integer() ? found->get<std::int64_t>() : -1;
}

// input_tokens counts only what was neither read from nor written to the cache, so the prompt is the
// sum of the three.
TokenUsage usage_from(const Json& usage) {
  TokenUsage counts;
  counts.raw = usage;
  const std::int64_t input = count_at(usage, "input_tokens");
  const std::int64_t read = count_at(usage, "cache_read_input_tokens");
  const std::int64_t written = count_at(usage, "cache_creation_input_tokens");
  if (input >= 0)
    counts.prompt_tokens = input + std::max<std::int64_t>(read, 0) + std::max<std::int64_t>(written, 0);
  counts.completion_tokens = count_at(usage, "output_tokens");
  if (read >= 0) counts.cache_hit_tokens = read;
  if (input >= 0 && (read >= 0 || written >= 0))
    counts.cache_miss_tokens = input + std::max<std::int64_t>(written, 0);
  return counts;
}

void fill_reply(ModelReply& reply, const std::string& stop_reason, const Json& usage) {
  reply.reasoning = reasoning_of(reply.message);
  reply.finish_reason = finish_reason_from_stop_reason(stop_reason);
  if (usage.is_object() && !usage.empty()) reply.usage = usage_from(usage);
}

class AnthropicStream : public WireStream {
 public:
  Step line(std::string_view line, const StreamPieces& out) override {
    // Events are told apart by their data, so the "event:" line before each needs no reading.
    if (!line.starts_with("data:")) return Step::go_on;
    AnthropicStreamEvent event = decoder_.line(line);
    switch (event.kind) {
      case AnthropicStreamEvent::Kind::ignored:
        return Step::go_on;
      case AnthropicStreamEvent::Kind::text:
        out.answer(std::move(event.text), false);
        return Step::go_on;
      case AnthropicStreamEvent::Kind::thinking:
        if (!event.text.empty()) out.reasoning(kInlineReasoningMember, event.text);
        return Step::go_on;
      case AnthropicStreamEvent::Kind::stop:
        return Step::end;
      case AnthropicStreamEvent::Kind::error:
        failure_ = std::move(event.text);
        return Step::failed;
    }
    return Step::go_on;
  }

  const std::string& failure() const override { return failure_; }
  void finish(const StreamPieces&) override {}

  ModelReply reply(std::string content) const override {
    ModelReply reply;
    reply.message = assistant_message_from_blocks(decoder_.blocks());
    reply.message["content"] = std::move(content);
    fill_reply(reply, decoder_.stop_reason(), decoder_.usage());
    return reply;
  }

 private:
  AnthropicStreamDecoder decoder_;
  std::string failure_;
};

class AnthropicMessagesWire : public ModelWire {
 public:
  explicit AnthropicMessagesWire(ModelEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  WireFormat format() const override { return WireFormat::anthropic_messages; }

  Json request_body(const ConversationMessages& messages, const Json& tools, bool use_tools, bool stream,
                    const RequestSettings& settings) const override {
    const ServiceProfile& profile = service_profile_for(endpoint_.api_url, settings.model);
    const AnthropicConversation conversation = anthropic_conversation_from(messages);
    const int room = reply_room(settings);
    Json body = {{"model", settings.model}, {"max_tokens", room}};
    if (!conversation.system.empty()) body["system"] = conversation.system;
    body["messages"] = conversation.messages;
    // The API takes no other temperature than 1 while the model thinks.
    if (settings.thinking != ThinkingMode::on) body["temperature"] = 0.7;
    const bool any_tools = tools.is_array() && !tools.empty();
    if (any_tools && use_tools) {
      body["tools"] = anthropic_tools_from(tools);
      body["tool_choice"] = {{"type", "auto"}};
    } else if (any_tools && conversation.has_tool_blocks) {
      // A history with tool blocks is refused without the tools they name; "none" still asks for text.
      body["tools"] = anthropic_tools_from(tools);
      body["tool_choice"] = {{"type", "none"}};
    }
    if (stream) body["stream"] = true;
    if (settings.thinking == ThinkingMode::on) {
      body["thinking"] = {{"type", "enabled"}, {"budget_tokens", std::max(kLeastBudget, room - kMaxTokens)}};
    } else if (settings.thinking == ThinkingMode::off && profile.thinking_switch != ThinkingSwitch::none) {
      // Services whose models think unless told otherwise (DeepSeek, Kimi, GLM) take the same switch.
      body["thinking"] = {{"type", "disabled"}};
    }
    return body;
  }

  Json probe_body() const override {
    return {{"model", endpoint_.model_name},
            {"max_tokens", 1},
            {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}};
  }

  int reply_room(const RequestSettings& settings) const override {
    if (settings.thinking == ThinkingMode::off) return kMaxTokens;
    const int profiled = service_profile_for(endpoint_.api_url, settings.model).thinking_max_tokens;
    return profiled > kMaxTokens ? profiled : kThinkingRoom;
  }

  std::map<std::string, std::string> headers() const override {
    return {{"Content-Type", "application/json"},
            {"x-api-key", endpoint_.api_key},
            {"anthropic-version", kAnthropicVersion}};
  }

  ModelReply read_reply(Json parsed, const LogCallback& log) const override {
    ModelReply reply;
    const bool readable = parsed.is_object() && parsed.contains("content") && parsed["content"].is_array();
    if (!readable) {
      if (log) log("⚠️ 意外的响应格式: " + python_repr(parsed), level::kWarning);
      reply.message = {{"role", "assistant"}, {"content", kUnparsableResponse}};
      return reply;
    }
    reply.message = assistant_message_from_blocks(parsed["content"]);
    reply.message["content"] = ModelClient::clean_dsml_text(reply.message["content"].get<std::string>());
    const Json stop = parsed.value("stop_reason", Json());
    fill_reply(reply, stop.is_string() ? stop.get<std::string>() : std::string(),
               parsed.value("usage", Json()));
    return reply;
  }

  std::unique_ptr<WireStream> open_stream() const override { return std::make_unique<AnthropicStream>(); }

 private:
  ModelEndpoint endpoint_;
};

}  // namespace

std::unique_ptr<ModelWire> make_anthropic_messages_wire(const ModelEndpoint& endpoint) {
  return std::make_unique<AnthropicMessagesWire>(endpoint);
}

}  // namespace quorvel
