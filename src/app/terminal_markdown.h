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
  std::string dim(std::string_view text) const;
  // Closes the items an item at this indent ends; the nesting level it then has.
  std::size_t list_level(std::size_t indent);
  // Where a line at this indent continues the item it is under; 0 when it is under none.
  std::size_t content_column(std::size_t indent) const;

  MarkdownLook look_;
  std::string partial_;
  std::optional<Fence> fence_;
  // A line with a pipe that may be the header of a table: the next line tells.
  std::optional<std::string> header_candidate_;
  // The table being read: header, delimiter row, body rows.
  std::vector<std::string> table_;
  struct ListItem {
    std::size_t indent = 0;          // of its marker in the source
    std::size_t content_column = 0;  // where its text starts on the terminal
  };
  // The open list items, outermost first.
  std::vector<ListItem> list_items_;
};

// A whole Markdown text drawn at once.
std::string render_markdown(std::string_view text, MarkdownLook look);

}  // namespace quorvel::cli
