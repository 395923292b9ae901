#include "core/engine/model_wire.h"

#include "core/engine/anthropic_messages_wire.h"
#include "core/engine/chat_completions_wire.h"

namespace quorvel {

std::string ModelWire::request_text(const ConversationMessages& messages, const Json& tools, bool use_tools,
                                    bool stream, const RequestSettings& settings) {
  return to_json_text(request_body(messages, tools, use_tools, stream, settings));
}

std::unique_ptr<ModelWire> make_model_wire(const ModelEndpoint& endpoint) {
  return make_model_wire(endpoint, wire_for_url(endpoint.api_url));
}

std::unique_ptr<ModelWire> make_model_wire(const ModelEndpoint& endpoint, WireFormat format) {
  switch (format) {
    case WireFormat::anthropic_messages:
      return make_anthropic_messages_wire(endpoint);
    case WireFormat::chat_completions:
      break;
  }
  return make_chat_completions_wire(endpoint);
}

}  // namespace quorvel
