#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/util/terminal_text.h"

namespace quorvel::cli {

// One of quorvel-cli's output streams. When it is a terminal, whatever comes from outside (the
// model, a tool, a server, a stored conversation) passes the terminal filter, so only this
// program's own styles ever reach the terminal. Safe to use from any thread; each call is one write.
class OutputStream {
 public:
  explicit OutputStream(std::FILE* file);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  bool terminal() const { return terminal_; }
  // A terminal that takes colours: not switched off by NO_COLOR or TERM=dumb.
  bool colours() const { return colours_; }
  // The terminal's width; 80 when it cannot be had.
  std::size_t columns() const;

  // Text from outside, filtered on a terminal.
  void text(std::string_view outside);
  // Text from outside as one line.
  void line(std::string_view outside);
  // The same line in these SGR styles when colours are on.
  void styled_line(std::string_view sgr, std::string_view outside);
  // Text from outside that goes on over many writes in one style of ours (the reasoning as it
  // streams): `opening` (ours, e.g. "\x1b[2m💭 ") starts the run. A line written while the run is
  // open ends it first, so no other line takes its style or starts in its middle.
  void run_text(std::string_view opening, std::string_view outside);
  void end_run();
  // What this program writes itself, written as it is: drawn Markdown, prompts, colours.
  void own(std::string_view ours);
  // `ours` in these SGR styles (e.g. "2" for dim) when colours are on, as it is otherwise. Every
  // style of ours starts from the plain one ("\x1b[0;2m"), so none adds to a style left on.
  std::string styled(std::string_view sgr, std::string_view ours) const;

 private:
  void write(std::string_view bytes);
  // The bytes that end an open run; nothing when none is open. Called with the mutex held.
  std::string run_end();

  std::FILE* file_;
  bool terminal_;
  bool colours_;
  std::mutex mutex_;
  bool run_open_ = false;
  bool run_at_line_start_ = true;
};

// The two streams of the program.
struct Streams {
  OutputStream out{stdout};
  OutputStream err{stderr};
};

}  // namespace quorvel::cli
