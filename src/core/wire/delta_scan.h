#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
// The same into `chunk`: false, and `chunk` left as it was, when it cannot settle the payload.
bool scan_common_chunk(std::string_view payload, StreamChunk& chunk);

// scan_common_chunk for the chunks of one stream, with the same answers. A server frames every piece
// of a stream alike (the same id, time, model and members around the piece), so when a payload's
// bytes before and after its one text piece are those of the last payload read whole, only the piece
// is read: the bytes around it were checked then and lead to the same reading.
class ChunkScanner {
 public:
  // The member the piece stands in.
  enum class Slot : std::uint8_t { kContent, kReasoningContent, kReasoning };
  // A payload read whole that held one text piece: the bytes around the piece and what they said.
  struct Frame {
    std::string before;  // up to the piece's opening quote, that quote included
    std::string after;   // from just after its closing quote to the end
    Slot slot = Slot::kContent;
    std::string finish_reason;
  };

  bool scan(std::string_view payload, StreamChunk& chunk);

 private:
  Frame frame_;  // kept between payloads for its storage
  bool has_frame_ = false;
};

}  // namespace quorvel
