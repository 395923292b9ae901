#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Whether a code point, written raw to a terminal, could change its state or the order the text is
// read in: C0 controls, DEL, C1 controls (some terminals take U+009B as CSI) and the direction
// controls.
bool changes_terminal(char32_t code_point);

enum class LineBreaks {
  kept,     // line feed and tab stay as they are, "\r\n" reads as "\n"
  escaped,  // one line: they are escaped as well
};

// `text` as it may reach a terminal: every code point `changes_terminal` names is written as a
// visible escape ("\u001B"), so an escape sequence from outside shows as text instead of acting;
// invalid UTF-8 reads as U+FFFD.
std::string terminal_safe(std::string_view text, LineBreaks line_breaks = LineBreaks::kept);

// The same filter for text that arrives in pieces: a character or a "\r\n" split between two
// pieces is filtered whole.
class TerminalSafeStream {
 public:
  // What of the text so far can be written now.
  std::string feed(std::string_view piece);
  // The rest, at the end of the text.
  std::string finish();

 private:
  std::string held_;
};

}  // namespace quorvel
