#pragma once

#include <memory>

#include "core/engine/model_wire.h"

namespace quorvel {

// Anthropic's Messages API (which Claude and the Anthropic endpoints of other services serve): the
// key in "x-api-key", content blocks, "max_tokens" always, thinking with a token budget.
std::unique_ptr<ModelWire> make_anthropic_messages_wire(const ModelEndpoint& endpoint);

}  // namespace quorvel
