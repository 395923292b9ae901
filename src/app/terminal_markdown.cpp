#include "terminal_markdown.h"

#include <algorithm>

#include "core/util/display_width.h"
#include "core/util/terminal_text.h"
#include "markdown_lines.h"
#include "terminal_inline.h"
#include "terminal_table.h"

namespace quorvel::cli {

namespace {

constexpr std::string_view kBullets[] = {"•", "◦", "▪"};

}  // namespace

TerminalMarkdown::TerminalMarkdown(MarkdownLook look) : look_(look) {}

std::string TerminalMarkdown::feed(std::string_view piece) {
  // Only the new piece is looked through: a long line that streams in small pieces costs its
  // length once, not once per piece.
  const std::size_t first_new = partial_.size();
  partial_ += piece;
  std::string out;
  std::size_t start = 0;
  for (std::size_t end = partial_.find('\n', first_new); end != std::string::npos;
       end = partial_.find('\n', start)) {
    std::string_view line = std::string_view(partial_).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += complete_line(terminal_safe(line));
    start = end + 1;
  }
  partial_.erase(0, start);
  return out;
}

std::string TerminalMarkdown::finish() {
  std::string out;
  if (!partial_.empty()) {
    out += complete_line(terminal_safe(partial_));
    partial_.clear();
  }
  if (header_candidate_) {
    out += block_line(*header_candidate_, "");
    header_candidate_.reset();
  }
  if (!table_.empty()) {
    out += draw_table(table_, look_.colours, look_.columns);
    table_.clear();
  }
  if (fence_) {
    out += look_.colours ? dim("────") + "\n" : std::string(fence_->length, fence_->mark) + "\n";
    fence_.reset();
  }
  list_items_.clear();
  return out;
}

std::string TerminalMarkdown::dim(std::string_view text) const {
  return dimmed(text, look_.colours);
}

std::string TerminalMarkdown::complete_line(const std::string& line) {
  std::string_view rest;
  const std::size_t indent = indent_of(line, rest);
  if (fence_) {
    const std::size_t marks = rest.find_first_not_of(fence_->mark);
    const std::size_t run = marks == std::string_view::npos ? rest.size() : marks;
    if (indent <= 3 && run >= fence_->length && is_blank(rest.substr(run))) {
      const std::string closing = look_.colours ? dim("────") : line;
      fence_.reset();
      return closing + "\n";
    }
    return code_line(line);
  }
  std::string out;
  if (!table_.empty()) {
    if (!is_blank(line) && line.find('|') != std::string::npos) {
      table_.push_back(line);
      return out;
    }
    out += draw_table(table_, look_.colours, look_.columns);
    table_.clear();
  }
  if (header_candidate_) {
    const std::string header = std::move(*header_candidate_);
    header_candidate_.reset();
    if (is_delimiter_row(line) && cells_of(line).size() == cells_of(header).size()) {
      table_ = {header, line};
      return out;
    }
    out += block_line(header, "");
  }
  if (indent <= 3 && (rest.starts_with("```") || rest.starts_with("~~~"))) {
    const char mark = rest[0];
    const std::size_t run = std::min(rest.find_first_not_of(mark), rest.size());
    const std::string_view info = trimmed(rest.substr(run));
    // A backtick fence's info may not hold a backtick; such a line is inline code instead.
    if (mark != '`' || info.find('`') == std::string_view::npos) {
      fence_ = Fence{mark, run, indent};
      const std::string_view language = info.substr(0, info.find_first_of(" \t{"));
      if (!look_.colours) return out + line + "\n";
      return out + dim(language.empty() ? "────" : "── " + std::string(language) + " ──") + "\n";
    }
  }
  if (!is_blank(line) && line.find('|') != std::string::npos) {
    header_candidate_ = line;
    return out;
  }
  return out + block_line(line, "");
}

std::string TerminalMarkdown::code_line(std::string_view line) const {
  std::size_t skip = 0;
  while (skip < fence_->indent && skip < line.size() && line[skip] == ' ') ++skip;
  const std::string_view code = line.substr(skip);
  if (!look_.colours) return std::string(line) + "\n";
  if (code.empty()) return "\n";
  return "  " + sgr(kCode) + std::string(code) + std::string(kReset) + "\n";
}

std::size_t TerminalMarkdown::list_level(std::size_t indent) {
  while (!list_items_.empty() && list_items_.back().indent > indent) list_items_.pop_back();
  if (!list_items_.empty() && list_items_.back().indent == indent) list_items_.pop_back();
  return list_items_.size();
}

std::size_t TerminalMarkdown::content_column(std::size_t indent) const {
  std::size_t column = 0;
  for (const ListItem& item : list_items_) {
    if (item.indent < indent) column = item.content_column;
  }
  return column;
}

std::string TerminalMarkdown::list_item(std::size_t indent, const std::string& marker, std::string_view text,
                                        const std::string& prefix) {
  const std::size_t level = list_level(indent);
  // A nested item starts where the text of the item around it starts.
  const std::size_t column = list_items_.empty() ? 0 : list_items_.back().content_column;
  std::string shown = marker;
  if (!is_digit(marker[0])) shown = std::string(kBullets[level % std::size(kBullets)]);
  std::string task;
  if (text.starts_with("[ ] ") || text == "[ ]") {
    task = "☐ ";
    text = trimmed(text.substr(3));
  } else if (text.starts_with("[x] ") || text.starts_with("[X] ") || text == "[x]" || text == "[X]") {
    task = "☑ ";
    text = trimmed(text.substr(3));
  }
  list_items_.push_back({indent, column + display_width(shown) + 1});
  return prefix + std::string(column, ' ') + shown + " " + task + draw_inline(text).written(look_.colours) +
         "\n";
}

std::string TerminalMarkdown::block_line(std::string_view line, const std::string& prefix) {
  if (is_blank(line)) return prefix + "\n";
  std::string_view rest;
  const std::size_t indent = indent_of(line, rest);
  if (indent <= 3 && rest.starts_with('>')) {
    rest.remove_prefix(1);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    return block_line(rest, prefix + dim("│") + " ");
  }
  if (indent <= 3) {
    if (const auto found = heading(rest)) {
      list_items_.clear();
      const auto [level, text] = *found;
      if (!look_.colours)
        return prefix + std::string(static_cast<std::size_t>(level), '#') + " " +
               draw_inline(text).written(false) + "\n";
      return prefix + draw_inline(text, level == 1 ? kBold | kUnderline : kBold).written(true) + "\n";
    }
    if (is_rule(rest)) {
      list_items_.clear();
      return prefix + dim(repeated("─", std::min<std::size_t>(look_.columns, 80))) + "\n";
    }
  }
  if (const auto item = list_marker(rest)) return list_item(indent, item->first, item->second, prefix);
  // A line indented under a list item continues it; one at the margin ends the list.
  const std::size_t column = content_column(indent);
  if (indent == 0) list_items_.clear();
  return prefix + std::string(column, ' ') + draw_inline(rest).written(look_.colours) + "\n";
}

std::string render_markdown(std::string_view text, MarkdownLook look) {
  TerminalMarkdown drawing(look);
  std::string out = drawing.feed(text);
  return out + drawing.finish();
}

}  // namespace quorvel::cli
