#pragma once

#include <memory>

#include "core/engine/model_wire.h"

namespace quorvel {

// The chat-completions format (OpenAI's, which DeepSeek, Qwen, Kimi, GLM, OpenRouter and the local
// servers take): the conversation goes as it is kept, the key as a bearer token.
std::unique_ptr<ModelWire> make_chat_completions_wire(const ModelEndpoint& endpoint);

}  // namespace quorvel
