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

// The bytes around a payload's one text piece, kept from the last payload read whole. A server
// frames every piece of a stream alike (the same id, time, model, index and members around it), so
// when a payload's bytes before and after its piece are those of that payload, only the piece needs
// reading: the bytes around it were checked then and lead to the same reading.
struct PieceFrame {
  std::string before;  // up to the piece's opening quote, that quote included
  std::string after;   // from just after its closing quote to the end
  bool held = false;

  // The piece of a payload framed so, decoded into `piece`; false for any other payload.
  bool read(std::string_view payload, std::string& piece) const;
};

// scan_common_chunk for the chunks of one stream, with the same answers, reading only the piece of
// a payload framed as the last one read whole.
class ChunkScanner {
 public:
  // The member the piece stands in.
  enum class Slot : std::uint8_t { kContent, kReasoningContent, kReasoning };

  bool scan(std::string_view payload, StreamChunk& chunk);

 private:
  PieceFrame frame_;  // kept between payloads for its storage
  Slot slot_ = Slot::kContent;
  std::string finish_reason_;  // what the frame's bytes said
};

// A text or thinking piece of a Messages API stream: the data of its content_block_delta event.
struct MessagesPiece {
  long long index = 0;  // the content block's
  bool thinking = false;
  std::string text;
};

// Reads the event that carries nearly every piece of a Messages stream,
// {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"…"}} (or
// "thinking_delta" with "thinking"), in one pass, checking all of it as strict JSON. nullopt for any
// other payload and for anything it cannot settle alone (another member, a member given twice,
// escaped member names, invalid JSON, a lone surrogate), which the caller reads with the JSON
// library. What it does return is what the library's document says.
std::optional<MessagesPiece> scan_messages_piece(std::string_view payload);

// scan_messages_piece for the lines of one stream, with the same answers, reading only the piece of
// a payload framed as the last one read whole.
class MessagesPieceScanner {
 public:
  std::optional<MessagesPiece> scan(std::string_view payload);

 private:
  PieceFrame frame_;
  long long index_ = 0;
  bool thinking_ = false;
};

}  // namespace quorvel
