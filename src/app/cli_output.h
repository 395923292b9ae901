#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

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
  // What this program writes itself, written as it is: drawn Markdown, prompts, colours.
  void own(std::string_view ours);
  // `ours` in these SGR styles (e.g. "2" for dim) when colours are on, as it is otherwise.
  std::string styled(std::string_view sgr, std::string_view ours) const;

 private:
  void write(std::string_view bytes);

  std::FILE* file_;
  bool terminal_;
  bool colours_;
  std::mutex mutex_;
};

// The two streams of the program.
struct Streams {
  OutputStream out{stdout};
  OutputStream err{stderr};
};

}  // namespace quorvel::cli
