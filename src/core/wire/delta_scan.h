#pragma once

#include <optional>
#include <string_view>

#include "core/wire/sse_reader.h"

namespace quorvel {

// Reads the chunk a stream sends for nearly every piece, a text or thinking piece or a finish
// reason, in one pass over the payload, keeping only choices[0].delta's "content",
// "reasoning_content" and "reasoning" and the first choice's "finish_reason". Everything else is
// checked as strict JSON and skipped. nullopt whenever it cannot settle the payload alone, so the
// caller reads it as the JSON library does: invalid JSON, a lone surrogate escape, an "error", usage
// or tool-call member, a member on that path given twice, escaped member names, deep nesting,
// exponents and very long numbers. What it does return is what the JSON library's document says.
std::optional<StreamChunk> scan_common_chunk(std::string_view payload);

}  // namespace quorvel
