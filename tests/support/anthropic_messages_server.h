#pragma once

// Anthropic's Messages API on the scripted server, written from its reference (docs.anthropic.com:
// api/messages, api/messages-streaming, api/errors, build-with-claude/extended-thinking, tool-use):
// replies whole and streamed, and a validator that refuses what the service refuses, with its error
// bodies {"type": "error", "error": {"type", "message"}}.
//
//   ScriptedChatServer server;
//   server.set_validator(anthropic_messages_validator({"sk-ant-test"}));
//   server.enqueue(anthropic::stream({thinking_block("先看文件"), tool_use_block("toolu_1", "echo",
//   {...})})); server.enqueue(anthropic::message({text_block("好了")}));
//   ... point the client at messages_url(server) ...

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "support/scripted_chat_server.h"

namespace quorvel::testing {

// "http://127.0.0.1:{port}/v1/messages"
std::string messages_url(const ScriptedChatServer& server);

Json text_block(const std::string& text);
// A thinking block as the service issues it: its signature is made from its text, so the validator
// tells a block sent back unchanged from one altered or stripped of it.
Json thinking_block(const std::string& thinking);
Json redacted_thinking_block(const std::string& data);
Json tool_use_block(const std::string& id, const std::string& name, const Json& input);
// What the service reports for a reply unless told otherwise.
Json default_anthropic_usage();

namespace anthropic {

// 200 with a whole message of these blocks; an empty `stop_reason` is "tool_use" when a block is a
// tool_use, else "end_turn".
Reply message(const std::vector<Json>& blocks, std::string stop_reason = {},
              Json usage = default_anthropic_usage());
// The named events of the same message streamed: message_start, each block as its start, its deltas
// (text, thinking and tool input in pieces, the signature last) and its stop, a ping, message_delta
// with the stop reason and usage, message_stop.
std::vector<Json> stream_events(const std::vector<Json>& blocks, std::string stop_reason = {},
                                Json usage = default_anthropic_usage());
// These events as "event: {type}\ndata: {json}\n\n", the whole body cut into writes at points drawn
// from `seed`: lines and characters split between reads as the network splits them.
Reply split_events(const std::vector<Json>& events, unsigned seed = 0);
Reply stream(const std::vector<Json>& blocks, std::string stop_reason = {}, unsigned seed = 0);
// An error answer as the service words it, e.g. error(529, "overloaded_error", "Overloaded").
Reply error(int status, const std::string& type, const std::string& message);
// The error event the service sends inside a 200 stream.
Json error_event(const std::string& type, const std::string& message);

}  // namespace anthropic

struct AnthropicRules {
  std::string key;
  std::vector<std::string> models = {"claude-sonnet-4-5", "claude-haiku-4-5", "claude-opus-4-1"};
};

// Refuses what the Messages API refuses: a missing or other "x-api-key" (401), no
// "anthropic-version" header, a body that is not a JSON object, members the API does not know,
// "max_tokens" or "model" missing, an unknown model (404), roles other than user and assistant, a
// first message not from the user, empty text, a tool_use id of other characters than letters,
// digits, "_" and "-", a tool_use without its tool_result in the next
// message or a tool_result without its tool_use, tool_result blocks after other content, tool blocks
// without tools, tools without an object input_schema, thinking blocks whose signature does not
// match their text, and with thinking on: a budget under 1024 or not below max_tokens, a temperature
// other than 1, a forced tool choice, and a last assistant tool turn that does not start with its
// thinking block; an image block whose source is not base64 or url, whose media type is not JPEG,
// PNG, GIF or WebP, or whose data is not base64 of at most 5 MB. GET …/models lists `models`.
ScriptedChatServer::Validator anthropic_messages_validator(AnthropicRules rules);

}  // namespace quorvel::testing
