#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace quorvel {

// The last lines of a stream that arrives in pieces (a program's log), bounded in lines and bytes so
// that a program that talks without end costs no more memory than the bound.
class LineTail {
 public:
  LineTail(std::size_t max_lines, std::size_t max_bytes);

  // A piece of the stream; lines may be split across pieces. "\r\n" ends a line like "\n".
  void append(std::string_view piece);
  // A whole line of our own among the stream's, e.g. a remark about something the stream held.
  void add_line(std::string_view line);

  // The kept lines, joined by "\n", with a line still unfinished at the end.
  std::string text() const;

 private:
  void keep(std::string line);
  void drop_beyond_bounds();

  std::size_t max_lines_;
  std::size_t max_bytes_;
  std::deque<std::string> lines_;
  std::size_t line_bytes_ = 0;
  std::string partial_;
};

}  // namespace quorvel
