#include "core/engine/chat_completions_wire.h"

#include <optional>
#include <utility>

#include "core/engine/model_client.h"
#include "core/engine/request_body.h"
#include "core/engine/service_profiles.h"
#include "core/util/python_repr.h"
#include "core/wire/delta_scan.h"
#include "core/wire/sse_reader.h"

namespace quorvel {

namespace {

constexpr const char* kUnparsableResponse = "无法解析响应";
constexpr int kMaxTokens = 2000;

std::string first_choice_finish_reason(const Json& parsed) {
  if (!parsed.is_object() || !parsed.contains("choices") || !parsed["choices"].is_array() ||
      parsed["choices"].empty() || !parsed["choices"].front().is_object())
    return {};
  const Json& finish = parsed["choices"].front().value("finish_reason", Json());
  return finish.is_string() ? finish.get<std::string>() : std::string();
}

bool keeps_thinking_blocks(const Json& message) {
  return message.is_object() && message.contains(kThinkingBlocksMember);
}

// The conversation without the other wire's thinking blocks, which these services do not know;
// copied only when a message has them, so every other history goes out as it is.
const Json& without_thinking_blocks(const ConversationMessages& messages, std::optional<Json>& copy) {
  if (!messages.is_array()) return messages;
  bool any = false;
  for (const Json& message : messages) any = any || keeps_thinking_blocks(message);
  if (!any) return messages;
  copy.emplace(Json::array());
  for (const Json& message : messages) {
    copy->push_back(message);
    if (keeps_thinking_blocks(message)) copy->back().erase(kThinkingBlocksMember);
  }
  return *copy;
}

// The thinking members a chunk names, as the strings the pieces and the reply are keyed by.
const std::string& member_name(std::string_view member) {
  static const std::string kReasoningContent = "reasoning_content";
  static const std::string kReasoning = "reasoning";
  return member == kReasoningContent ? kReasoningContent : kReasoning;
}

class ChatCompletionsStream : public WireStream {
 public:
  Step line(std::string_view line, const StreamPieces& out) override {
    if (line.empty()) return Step::go_on;
    StreamChunk& chunk = chunk_;
    parse_stream_chunk(line, chunks_, chunk);
    switch (chunk.kind) {
      case StreamChunk::Kind::kIgnored:
        return Step::go_on;
      case StreamChunk::Kind::kDone:
        return Step::end;
      case StreamChunk::Kind::kError:
        failure_ = std::move(chunk.error);
        return Step::failed;
      case StreamChunk::Kind::kData:
        break;
    }
    if (chunk.reasoning) think(out, member_name(chunk.reasoning_member), *chunk.reasoning);
    if (chunk.content && inline_thinking_.passes_through()) {
      out.answer(std::move(*chunk.content), true);
    } else if (chunk.content) {
      ThinkTagSplitter::Split split = inline_thinking_.feed(*chunk.content);
      think(out, kInlineReasoningMember, split.reasoning);
      out.answer(std::move(split.answer), split.passed_through);
    }
    if (!chunk.tool_calls.is_null()) assembler_.add_tool_call_deltas(chunk.tool_calls);
    if (!chunk.other_members.is_null()) assembler_.add_delta_members(chunk.other_members);
    if (!chunk.finish_reason.empty()) finish_reason_ = std::move(chunk.finish_reason);
    if (!chunk.usage.is_null()) usage_ = token_usage_from(chunk.usage);
    return Step::go_on;
  }

  const std::string& failure() const override { return failure_; }

  void finish(const StreamPieces& out) override {
    ThinkTagSplitter::Split rest = inline_thinking_.finish();
    think(out, kInlineReasoningMember, rest.reasoning);
    out.answer(std::move(rest.answer), false);
  }

  ModelReply reply(std::string content) const override {
    ModelReply reply;
    reply.message = assembler_.message(std::move(content));
    reply.reasoning = assembler_.reasoning();
    reply.finish_reason = finish_reason_;
    reply.usage = usage_;
    return reply;
  }

 private:
  void think(const StreamPieces& out, const std::string& member, const std::string& piece) {
    if (piece.empty()) return;
    assembler_.add_reasoning(member, piece);
    out.reasoning(member, piece);
  }

  ChunkScanner chunks_;
  StreamChunk chunk_;  // the line's, kept for its storage
  ReplyAssembler assembler_;
  ThinkTagSplitter inline_thinking_;
  std::string failure_;
  std::string finish_reason_;
  std::optional<TokenUsage> usage_;
};

class ChatCompletionsWire : public ModelWire {
 public:
  explicit ChatCompletionsWire(ModelEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  WireFormat format() const override { return WireFormat::chat_completions; }

  Json request_body(const ConversationMessages& messages, const Json& tools, bool use_tools, bool stream,
                    const RequestSettings& settings) const override {
    const bool offers_tools = use_tools && tools.is_array() && !tools.empty();
    std::optional<Json> copy;
    Json body = skeleton(offers_tools, stream, settings);
    body["messages"] = without_thinking_blocks(messages, copy);
    if (offers_tools) body["tools"] = tools;
    return body;
  }

  // The same text, writing only what the history added since the request before.
  std::string request_text(const ConversationMessages& messages, const Json& tools, bool use_tools,
                           bool stream, const RequestSettings& settings) override {
    const bool offers_tools = use_tools && tools.is_array() && !tools.empty();
    const bool same_skeleton = skeleton_for_ && skeleton_for_->offers_tools == offers_tools &&
                               skeleton_for_->stream == stream &&
                               skeleton_for_->settings.model == settings.model &&
                               skeleton_for_->settings.thinking == settings.thinking &&
                               skeleton_for_->settings.effort == settings.effort;
    if (!same_skeleton) {
      skeleton_ = skeleton(offers_tools, stream, settings);
      skeleton_for_ = SkeletonFor{offers_tools, stream, settings};
    }
    std::optional<Json> copy;
    return body_writer_.write(skeleton_, without_thinking_blocks(messages, copy), tools);
  }

  Json probe_body() const override {
    // The smallest answer the service gives: one token, thinking off where that can be said.
    Json body = {{"model", endpoint_.model_name},
                 {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
                 {"max_tokens", 1}};
    const Json switch_members = thinking_members(service_profile_for(endpoint_.api_url, endpoint_.model_name),
                                                 ThinkingMode::off, ReasoningEffort::high);
    for (const auto& [name, value] : switch_members.items()) body[name] = value;
    return body;
  }

  int reply_room(const RequestSettings& settings) const override {
    if (settings.thinking == ThinkingMode::off) return kMaxTokens;
    return service_profile_for(endpoint_.api_url, settings.model).thinking_max_tokens;
  }

  std::map<std::string, std::string> headers() const override {
    return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + endpoint_.api_key}};
  }

  ModelReply read_reply(Json parsed, const LogCallback& log) const override {
    std::optional<Json> message;
    if (parsed.is_object()) {
      const auto choices = parsed.find("choices");
      if (choices != parsed.end() && choices->is_array() && !choices->empty()) {
        const Json& first = choices->front();
        if (!first.is_object() || !first.contains("message")) {
          const std::string error = "响应的第一个选项缺少 'message' 字段";
          if (log) log("❌ 响应解析失败: " + error, level::kError);
          throw ResponseStructureError(error);
        }
        message = first["message"];
      } else if (parsed.contains("message")) {
        message = parsed["message"];
      }
    }
    ModelReply reply;
    // A message that is not an object (null included) would poison every later request of the history.
    if (!message || !message->is_object()) {
      if (log) log("⚠️ 意外的响应格式: " + python_repr(parsed), level::kWarning);
      reply.message = {{"role", "assistant"}, {"content", kUnparsableResponse}};
      return reply;
    }
    if (!message->empty() && message->contains("content")) {
      const Json content = (*message)["content"];
      if (content.is_string()) {
        auto [reasoning, answer] = split_inline_thinking(content.get<std::string>());
        (*message)["content"] = ModelClient::clean_dsml_text(std::move(answer));
        // Added after the content is written: a new member moves the others.
        if (!reasoning.empty() && reasoning_of(*message).empty())
          (*message)[kInlineReasoningMember] = reasoning;
      } else {
        (*message)["content"] = ModelClient::_clean_dsml_tags(content);
      }
    }
    reply.reasoning = reasoning_of(*message);
    reply.message = std::move(*message);
    reply.finish_reason = first_choice_finish_reason(parsed);
    if (parsed.is_object() && parsed.contains("usage") && parsed["usage"].is_object())
      reply.usage = token_usage_from(parsed["usage"]);
    return reply;
  }

  std::unique_ptr<WireStream> open_stream() const override {
    return std::make_unique<ChatCompletionsStream>();
  }

 private:
  // The body with "messages" and, when tools are offered, "tools" standing where they go (null).
  Json skeleton(bool offers_tools, bool stream, const RequestSettings& settings) const {
    const ServiceProfile& profile = service_profile_for(endpoint_.api_url, settings.model);
    Json body = {{"model", settings.model},
                 {"messages", nullptr},
                 {"temperature", 0.7},
                 {"max_tokens", reply_room(settings)}};
    if (offers_tools) {
      body["tools"] = nullptr;
      body["tool_choice"] = "auto";
    }
    if (stream) body["stream"] = true;
    const Json switch_members = thinking_members(profile, settings.thinking, settings.effort);
    for (const auto& [name, value] : switch_members.items()) body[name] = value;
    if (stream && settings.thinking != ThinkingMode::off && profile.stream_usage)
      body["stream_options"] = {{"include_usage", true}};
    return body;
  }

  // The last skeleton made and what it was made for: the requests of a tool loop ask the same.
  struct SkeletonFor {
    bool offers_tools;
    bool stream;
    RequestSettings settings;
  };
  std::optional<SkeletonFor> skeleton_for_;
  Json skeleton_;
  RequestBodyWriter body_writer_;
  ModelEndpoint endpoint_;
};

}  // namespace

std::unique_ptr<ModelWire> make_chat_completions_wire(const ModelEndpoint& endpoint) {
  return std::make_unique<ChatCompletionsWire>(endpoint);
}

}  // namespace quorvel
