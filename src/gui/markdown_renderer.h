#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::gui {

// One stretch of rendered text and the one tag it carries ("" for none): h1..h4, code, bold,
// italic, list.
struct MarkdownRun {
  std::string text;
  std::string tag;
  bool operator==(const MarkdownRun&) const = default;
};

// For test failure messages.
void PrintTo(const MarkdownRun& run, std::ostream* out);

// Collects runs in order, merging a run into the previous one when both carry the same tag.
class RunList {
 public:
  void append(std::string_view text, std::string_view tag = {});
  const std::vector<MarkdownRun>& runs() const { return runs_; }
  std::vector<MarkdownRun> take() { return std::move(runs_); }

 private:
  std::vector<MarkdownRun> runs_;
};

// The light Markdown of agent texts: fenced code blocks, four heading levels, list lines, inline
// code, bold and italic, line by line. Invalid UTF-8 is read as U+FFFD.
std::vector<MarkdownRun> render_markdown_runs(std::string_view content);

// The inline runs of one ordinary line, without its line break.
void render_inline_format(RunList& out, std::string_view line);

// The bold, italic and plain runs of a stretch that holds no inline code.
void render_bold_italic(RunList& out, std::string_view text);

}  // namespace quorvel::gui
