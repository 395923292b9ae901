#pragma once

#include <string>

namespace quorvel {

// The service's own message in an error body: {"error": {"message"}}, {"error": "…"} or
// {"message"}, on one line and cut to a readable length; empty when the body has none.
std::string service_message_of(const std::string& body);

// Whether an error answer says the model asked for does not exist (DeepSeek's "Model Not Exist",
// OpenAI's "model_not_found", Ollama's "model … not found", and the like).
bool refuses_model_as_unknown(long status, const std::string& body);

// What is added after the status text of a failed request: "\n服务返回：{message} — {hint}", the
// hint naming the usual cause of this status in Chinese. Empty when there is nothing to add.
std::string failure_explanation(long status, const std::string& body, const std::string& model);

// `text` with the key, and any long piece of it a service echoes back, replaced by "***".
std::string without_key(std::string text, const std::string& key);

}  // namespace quorvel
