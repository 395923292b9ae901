#pragma once

#include <functional>
#include <string>
#include <string_view>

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

// Reads one line of the stream: "[DONE]", a text piece of choices[0].delta.content, an error object
// sent inside the stream, or nothing of interest (comments, other fields, payloads that are not JSON).
// A payload nested deeper than kMaxReplyNesting is an error, whatever else it holds.
StreamEvent parse_stream_line(std::string_view line);

}  // namespace quorvel
