#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::gui {

// One stretch of rendered text and the one tag that names its look ("" for none): h1..h4, code,
// bold, italic, list, link, quote, th (a table's header cell).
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

namespace markdown {

// Inline looks; a span may carry several.
enum Style : unsigned { kBold = 1, kItalic = 2, kCode = 4, kStrike = 8 };

// Text with one set of inline looks. A "\n" inside `text` is a line break.
struct Span {
  std::string text;
  unsigned style = 0;
  std::string link;  // the target of a link or image; empty for none
  bool operator==(const Span&) const = default;
};

enum class Align { none, left, center, right };

struct Table {
  std::vector<Align> aligns;                         // one per column
  std::vector<std::vector<std::vector<Span>>> rows;  // rows of cells of spans; the header row first
  int header_rows = 0;
  bool operator==(const Table&) const = default;
};

// One block of an answer as the chat shows it: a paragraph (also a list item's text), a heading, a
// code block, a horizontal rule or a table. Containers (lists, quotes) are not blocks of their own:
// each block carries how deep it sits in them.
struct Block {
  enum class Kind { paragraph, heading, code, rule, table };
  Kind kind = Kind::paragraph;
  int heading_level = 0;  // 1..6 for a heading
  int list_depth = 0;     // 0 outside lists
  // The item's marker ("•", "3.", "☑") on the first paragraph of a list item; empty otherwise.
  std::string marker;
  int quote_depth = 0;
  // Space above: a new paragraph, not the next item of a tight list or the first block.
  bool gap_before = false;
  std::vector<Span> spans;
  std::string language;  // of a code block, as its fence names it
  std::string code;      // without the final line break
  Table table;
  bool operator==(const Block&) const = default;
};

// Parses CommonMark with GitHub's tables, strikethrough, task lists and autolinks (md4c). Raw HTML
// stays text; indented code blocks are off (answers indent prose); a soft line break is a line
// break, as every line of an answer is shown on its own. Invalid UTF-8 is read as U+FFFD.
std::vector<Block> parse(std::string_view content);

// The markers of list items: bullets by depth, numbers as counted from the list's start.
std::string bullet_for_depth(int depth);

}  // namespace markdown

}  // namespace quorvel::gui
