#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

struct MarkdownLook {
  // Our own colours and styles (bold, dim, …); without them the structure is drawn in plain text.
  bool colours = true;
  // The terminal's width, for the rules drawn across it.
  std::size_t columns = 80;
};

// Markdown drawn for a terminal as it streams in: each line is drawn once it is complete (headings,
// lists, quotes, rules, code lines), a table once its last row has come, since its column widths
// depend on every row. Whatever the text holds, the output carries no escape sequence but our own
// styles: control characters from the text are shown as visible escapes.
class TerminalMarkdown {
 public:
  explicit TerminalMarkdown(MarkdownLook look);

  // The drawing of every line this piece completes.
  std::string feed(std::string_view piece);
  // The drawing of whatever is left, at the end of the answer; ends with a line break when
  // anything was drawn.
  std::string finish();

 private:
  struct Fence {
    char mark = '`';
    std::size_t length = 3;
    std::size_t indent = 0;
  };

  std::string complete_line(const std::string& line);
  std::string block_line(std::string_view line, const std::string& prefix);
  std::string list_item(std::size_t indent, const std::string& marker, std::string_view text,
                        const std::string& prefix);
  std::string code_line(std::string_view line) const;
  std::string table() const;
  std::string dim(std::string_view text) const;
  std::size_t list_level(std::size_t indent);

  MarkdownLook look_;
  std::string partial_;
  std::optional<Fence> fence_;
  // A line with a pipe that may be the header of a table: the next line tells.
  std::optional<std::string> header_candidate_;
  // The table being read: header, delimiter row, body rows.
  std::vector<std::string> table_;
  // The indents of the open list items, outermost first.
  std::vector<std::size_t> list_indents_;
};

// A whole Markdown text drawn at once.
std::string render_markdown(std::string_view text, MarkdownLook look);

}  // namespace quorvel::cli
