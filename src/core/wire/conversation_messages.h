#pragma once

#include "core/util/json.h"

namespace quorvel {

// The conversation as the engine, the history store and the windows keep it, whatever wire a model
// speaks: a JSON array of message objects in the chat-completions shape.
//
//   {"role": "system" | "user", "content": "…"}
//   {"role": "assistant", "content": "…" | null, "tool_calls": [{"id", "type": "function",
//    "function": {"name", "arguments": "<JSON text>"}}], "reasoning_content": "…", …}
//   {"role": "tool", "tool_call_id": "…", "content": "…"}
//
// An assistant message keeps every member its service sent (reasoning fields, reasoning_details, a
// call's extra_content), so the next request can hand them back. A wire with another shape
// translates at request time and back into this one from replies; what only that wire can read goes
// in a member of its own that the other wires leave out (kThinkingBlocksMember).
using ConversationMessages = Json;

// The thinking blocks of an assistant message from the Messages API, each as it came: {"type":
// "thinking", "thinking", "signature"} or {"type": "redacted_thinking", "data"}. The service checks
// the signatures when a tool turn sends them back, so they are never changed; the thought's text is
// also kept as "reasoning_content" for showing it and for the other wire.
inline constexpr const char* kThinkingBlocksMember = "thinking_blocks";

// The files a user message was sent with, beside its "content" (which names them):
// [{"path": "attachments/a.png", "kind": "image" | "document" | "file", "mime", "text_path"?}].
// Kept by the history so a reopened conversation shows them and sends its images again; no wire
// sends the member itself.
inline constexpr const char* kAttachmentsMember = "attachments";

}  // namespace quorvel
