#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The lines of `text`, each keeping its "\n"; the last may lack one. An empty text has no lines.
std::vector<std::string_view> lines_keeping_ends(std::string_view text);

// Calls `hit(number, line)` for every line of `text` that contains `needle`, numbered from 1,
// the line given without its end. Line ends are "\n", "\r\n" and a lone "\r"; a needle that holds
// one can therefore match no line. An empty needle matches every line. Returns how many line ends
// `text` holds.
std::size_t for_each_matching_line(std::string_view text, std::string_view needle,
                                   const std::function<void(std::size_t number, std::string_view line)>& hit);
// The same without the processor's wide registers, as on processors that lack them;
// for_each_matching_line picks between the two.
std::size_t for_each_matching_line_portable(
    std::string_view text, std::string_view needle,
    const std::function<void(std::size_t number, std::string_view line)>& hit);

// for_each_matching_line over a text that arrives in pieces (a file read in chunks), with the same
// hits and numbers as over the whole text once invalid UTF-8 is dropped from it, in memory that
// does not grow with the text: complete lines are searched as they arrive, and of a line longer
// than kMaxLineBytes only its first kMaxLineBytes are kept to be shown (a match anywhere in it
// still counts), followed by kLongLineNote.
class MatchingLineStream {
 public:
  using Hit = std::function<void(std::size_t number, std::string_view line)>;
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
  static constexpr const char* kLongLineNote = " …（此行超过 1 MiB，只显示开头）";

  MatchingLineStream(std::string needle, Hit hit);

  void feed(std::string_view bytes);
  // The text ended: its last line needs no line end.
  void finish();

 private:
  void search_complete_lines(std::string_view region);
  void start_long_line();
  // Takes bytes of the long line up to its end; returns how many were taken, its end included.
  std::size_t feed_long_line(std::string_view bytes);
  void take_long_piece(std::string_view piece, bool last);
  void end_long_line();

  std::string needle_;
  Hit hit_;
  bool never_matches_;
  std::string buffer_;  // the text since the last complete line
  std::size_t lines_before_ = 0;
  bool skip_line_feed_ = false;  // a "\r" ended the last line: a "\n" right after belongs to it
  bool after_return_ = false;    // so did the text searched so far: the next "\n" once the invalid
                                 // bytes are gone belongs to it too
  bool in_long_line_ = false;
  std::string kept_;        // the shown start of the long line, valid UTF-8
  bool kept_full_ = false;  // the shown start was cut: nothing more is kept
  std::string unfinished_;  // bytes of a UTF-8 sequence cut by a read
  std::string tail_;        // the end of what was searched, for a match across reads
  bool matched_ = false;
};

}  // namespace quorvel
