#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quorvel {

// Splits a server-sent-event body into lines as its bytes arrive. Lines end at LF, CR or CRLF, also
// when the CR and the LF arrive in separate reads; a character split across reads is joined before
// the line is handed on, since lines are only cut at line ends.
class SseLineSplitter {
 public:
  // Returns false to stop reading; no further line is handed on after that.
  using LineHandler = std::function<bool(std::string_view line)>;

  explicit SseLineSplitter(LineHandler on_line) : on_line_(std::move(on_line)) {}

  // Feeds the next bytes of the body; false once the handler has asked to stop.
  bool feed(std::string_view bytes);
  // The body ended: a last line without a line end is still a line.
  bool finish();
  bool stopped() const { return stopped_; }

 private:
  bool emit(std::string_view line);

  LineHandler on_line_;
  std::string partial_;
  bool after_cr_ = false;
  bool stopped_ = false;
};

// What one "data: " payload of a chat-completions stream says.
struct StreamEvent {
  // kError: an error object sent inside the stream, or a chunk nested too deep to read.
  enum class Kind { kIgnored, kDone, kPiece, kError };
  Kind kind = Kind::kIgnored;
  std::string text;  // the piece, or the reason of the error
};

// Everything one "data: " payload of a chat-completions stream carries that a reply is built from.
struct StreamChunk {
  enum class Kind { kIgnored, kDone, kData, kError };
  Kind kind = Kind::kIgnored;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::string_view reasoning_member;  // "reasoning_content" or "reasoning"
  std::string finish_reason;
  Json usage;          // null when the chunk reported none
  Json tool_calls;     // the delta's "tool_calls", null when none
  Json other_members;  // the delta's other members (reasoning_details, …), null when none
  std::string error;   // the reason, for kError

  // Back to a chunk as made, keeping the storage of its strings.
  void clear();
};

// Makes `chunk` the data chunk of a delta's text members, its thinking under the member it came in
// ("reasoning_content" taken when both came).
void fill_text_chunk(StreamChunk& chunk, std::optional<std::string>&& content,
                     std::optional<std::string>&& reasoning_content, std::optional<std::string>&& reasoning,
                     std::string&& finish_reason);

// Reads one line of a stream whole: a chunk's content, thinking ("reasoning_content" or
// "reasoning"), tool-call deltas, other delta members, finish reason and usage. The common chunk
// (a text or thinking piece) is read without building a document.
StreamChunk parse_stream_chunk(std::string_view line);

class ChunkScanner;
// The same for the lines of one stream, each read with the stream's scanner (core/wire/delta_scan.h)
// into the stream's chunk, which is cleared first: a chunk a line costs nothing to make or free.
void parse_stream_chunk(std::string_view line, ChunkScanner& scanner, StreamChunk& chunk);

// Servers that cut an emoji between two chunks send each half as a lone surrogate escape, which a
// strict parser refuses: each lone half becomes \ufffd so the rest of the text survives.
std::string with_lone_surrogates_replaced(std::string_view json_text);

// Reads one line of the stream: "[DONE]", a text piece of choices[0].delta.content, an error object
// sent inside the stream, or nothing of interest (comments, other fields, payloads that are not JSON).
// A payload nested deeper than kMaxReplyNesting is an error, whatever else it holds.
StreamEvent parse_stream_line(std::string_view line);

}  // namespace quorvel
