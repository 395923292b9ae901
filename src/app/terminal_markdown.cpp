#include "terminal_markdown.h"

#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/util/display_width.h"
#include "core/util/terminal_text.h"
#include "core/util/utf8.h"

namespace quorvel::cli {

namespace {

// Styles as SGR parameters; combined, each span adds its own to those around it.
constexpr unsigned kBold = 1U << 0U;
constexpr unsigned kDim = 1U << 1U;
constexpr unsigned kItalic = 1U << 2U;
constexpr unsigned kUnderline = 1U << 3U;
constexpr unsigned kStrike = 1U << 4U;
constexpr unsigned kCode = 1U << 5U;

std::string sgr(unsigned styles) {
  std::string out = "\x1b[0";
  if ((styles & kBold) != 0) out += ";1";
  if ((styles & kDim) != 0) out += ";2";
  if ((styles & kItalic) != 0) out += ";3";
  if ((styles & kUnderline) != 0) out += ";4";
  if ((styles & kStrike) != 0) out += ";9";
  if ((styles & kCode) != 0) out += ";36";
  return out + "m";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBullets[] = {"•", "◦", "▪"};

// Drawn inline text: runs of one style each, and the columns they take.
struct Drawn {
  struct Run {
    unsigned styles = 0;
    std::string text;
  };
  std::vector<Run> runs;
  std::size_t columns = 0;

  void add(unsigned styles, const std::string& text) {
    if (text.empty()) return;
    if (runs.empty() || runs.back().styles != styles) runs.push_back({styles, {}});
    runs.back().text += text;
    columns += display_width(text);
  }

  // The text with its styles, ending in the plain style.
  std::string written(bool colours) const {
    std::string out;
    unsigned current = 0;
    for (const Run& run : runs) {
      if (colours && run.styles != current) {
        out += sgr(run.styles);
        current = run.styles;
      }
      out += run.text;
    }
    if (colours && current != 0) out += kReset;
    return out;
  }
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view line) {
  return trimmed(line).empty();
}

// Leading white space in columns (a tab to the next multiple of 4) and the rest of the line.
std::size_t indent_of(std::string_view line, std::string_view& rest) {
  std::size_t columns = 0;
  std::size_t i = 0;
  for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i)
    columns = line[i] == '\t' ? (columns / 4 + 1) * 4 : columns + 1;
  rest = line.substr(i);
  return columns;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_rule(std::string_view rest) {
  if (rest.empty() || (rest[0] != '-' && rest[0] != '*' && rest[0] != '_')) return false;
  std::size_t marks = 0;
  for (const char c : rest) {
    if (c == rest[0]) {
      ++marks;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return marks >= 3;
}

// "#"… of an ATX heading: its level and its text, closing hashes taken off.
std::optional<std::pair<int, std::string_view>> heading(std::string_view rest) {
  std::size_t level = 0;
  while (level < rest.size() && rest[level] == '#') ++level;
  if (level == 0 || level > 6) return std::nullopt;
  if (level < rest.size() && rest[level] != ' ' && rest[level] != '\t') return std::nullopt;
  std::string_view text = trimmed(rest.substr(level));
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '#') --end;
  if (end == 0 || text[end - 1] == ' ' || text[end - 1] == '\t') text = trimmed(text.substr(0, end));
  return std::make_pair(static_cast<int>(level), text);
}

// A list marker: "-", "+", "*" or a number with "." or ")", then white space or the line's end.
std::optional<std::pair<std::string, std::string_view>> list_marker(std::string_view rest) {
  std::size_t length = 0;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+' || rest[0] == '*')) {
    length = 1;
  } else {
    while (length < rest.size() && length < 9 && is_digit(rest[length])) ++length;
    if (length == 0 || length == rest.size() || (rest[length] != '.' && rest[length] != ')'))
      return std::nullopt;
    ++length;
  }
  if (length < rest.size() && rest[length] != ' ' && rest[length] != '\t') return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, length)), trimmed(rest.substr(length)));
}

// Text that would start a block of its own when parsed alone is escaped, so md4c reads the line as
// one paragraph: the block it belongs to has been recognised already.
std::string as_paragraph(std::string_view text) {
  std::string out(text);
  if (text.empty()) return out;
  if (text[0] == '#' || text[0] == '>' || text[0] == '=' || is_rule(text) || text.starts_with("```") ||
      text.starts_with("~~~") ||
      ((text[0] == '-' || text[0] == '+' || text[0] == '*') && list_marker(text))) {
    out.insert(0, 1, '\\');
  } else if (is_digit(text[0]) && list_marker(text)) {
    out.insert(text.find_first_not_of("0123456789"), 1, '\\');
  } else if (text[0] == '[' && text.find("]:") != std::string_view::npos) {
    // A link reference definition would vanish.
    out.insert(0, 1, '\\');
  }
  return out;
}

std::string entity_text(std::string_view entity) {
  struct Named {
    std::string_view name;
    std::string_view text;
  };
  static constexpr Named kNamed[] = {{"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
                                     {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
  for (const Named& named : kNamed) {
    if (entity == named.name) return std::string(named.text);
  }
  if (entity.size() > 3 && entity[1] == '#') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (end != digits.c_str() && *end == '\0' && value > 0 && value <= 0x10FFFF) {
      return terminal_safe(utf8::encode(static_cast<char32_t>(value)), LineBreaks::escaped);
    }
  }
  return std::string(entity);
}

// Inline Markdown (emphasis, code, links, …) of one line or one table cell, through md4c.
class InlineDrawing {
 public:
  explicit InlineDrawing(unsigned base) : styles_{base} {}

  Drawn draw(std::string_view text) {
    const std::string source = as_paragraph(text);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags =
        MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      static_cast<InlineDrawing*>(self)->enter(type, detail);
      return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
      static_cast<InlineDrawing*>(self)->leave(type);
      return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* self) {
      static_cast<InlineDrawing*>(self)->text(type, std::string_view(chars, size));
      return 0;
    };
    if (md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, this) != 0) {
      Drawn as_it_is;
      as_it_is.add(styles_.front(), source);
      return as_it_is;
    }
    return std::move(drawn_);
  }

 private:
  struct Link {
    std::string href;
    std::size_t plain_start = 0;
  };

  void enter(MD_SPANTYPE type, void* detail) {
    unsigned added = 0;
    switch (type) {
      case MD_SPAN_STRONG:
        added = kBold;
        break;
      case MD_SPAN_EM:
        added = kItalic;
        break;
      case MD_SPAN_CODE:
        added = kCode;
        break;
      case MD_SPAN_DEL:
        added = kStrike;
        break;
      case MD_SPAN_A: {
        const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
        links_.push_back({std::string(a->href.text, a->href.size), plain_.size()});
        added = kUnderline;
        break;
      }
      case MD_SPAN_IMG:
        put("🖼 ");
        break;
      default:
        break;
    }
    styles_.push_back(styles_.back() | added);
  }

  void leave(MD_SPANTYPE type) {
    styles_.pop_back();
    if (type != MD_SPAN_A || links_.empty()) return;
    const Link link = std::move(links_.back());
    links_.pop_back();
    const std::string shown = plain_.substr(link.plain_start);
    if (link.href.empty() || link.href == shown || link.href == "mailto:" + shown ||
        link.href == "http://" + shown)
      return;
    styles_.push_back(styles_.back() | kDim);
    put(" (" + terminal_safe(link.href, LineBreaks::escaped) + ")");
    styles_.pop_back();
  }

  void text(MD_TEXTTYPE type, std::string_view chars) {
    switch (type) {
      case MD_TEXT_NULLCHAR:
        put("\xEF\xBF\xBD");
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        put(" ");
        break;
      case MD_TEXT_ENTITY:
        put(entity_text(chars));
        break;
      default:
        put(std::string(chars));
        break;
    }
  }

  void put(const std::string& chars) {
    drawn_.add(styles_.back(), chars);
    plain_ += chars;
  }

  std::vector<unsigned> styles_;
  std::vector<Link> links_;
  std::string plain_;
  Drawn drawn_;
};

Drawn draw_inline(std::string_view text, unsigned base = 0) {
  return InlineDrawing(base).draw(text);
}

// The cells of a table row: outer pipes taken off, split at every pipe not escaped.
std::vector<std::string> cells_of(std::string_view row) {
  row = trimmed(row);
  if (row.starts_with('|')) row.remove_prefix(1);
  if (row.ends_with('|') && !row.ends_with("\\|")) row.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.emplace_back(trimmed(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  cells.emplace_back(trimmed(cell));
  return cells;
}

bool is_delimiter_row(std::string_view row) {
  if (row.find('|') == std::string_view::npos && row.find('-') == std::string_view::npos) return false;
  for (const std::string& cell : cells_of(row)) {
    std::string_view dashes = cell;
    if (dashes.starts_with(':')) dashes.remove_prefix(1);
    if (dashes.ends_with(':')) dashes.remove_suffix(1);
    if (dashes.empty() || dashes.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

enum class Align { left, center, right };

std::string padded(const Drawn& cell, std::size_t width, Align align, bool colours) {
  const std::size_t room = width > cell.columns ? width - cell.columns : 0;
  const std::size_t before = align == Align::right ? room : align == Align::center ? room / 2 : 0;
  return std::string(before, ' ') + cell.written(colours) + std::string(room - before, ' ');
}

// The lines of a cell no wider than `width`, broken after a space where a line has one and
// anywhere in a run of CJK text, which has none.
std::vector<Drawn> wrapped(const Drawn& cell, std::size_t width) {
  if (cell.columns <= width) return {cell};
  struct Glyph {
    unsigned styles;
    std::string text;
    std::size_t columns;
  };
  std::vector<Glyph> glyphs;
  for (const Drawn::Run& run : cell.runs) {
    std::size_t pos = 0;
    while (pos < run.text.size()) {
      const std::size_t start = pos;
      const char32_t c = utf8::decode_next(run.text, pos);
      glyphs.push_back(
          {run.styles, run.text.substr(start, pos - start), static_cast<std::size_t>(display_width(c))});
    }
  }
  std::vector<Drawn> lines;
  std::size_t begin = 0;
  while (begin < glyphs.size()) {
    std::size_t end = begin;
    std::size_t used = 0;
    std::optional<std::size_t> after_space;
    while (end < glyphs.size() && (used + glyphs[end].columns <= width || end == begin)) {
      used += glyphs[end].columns;
      if (glyphs[end].text == " ") after_space = end + 1;
      ++end;
    }
    if (end < glyphs.size() && glyphs[end].text != " " && after_space && *after_space > begin + 1)
      end = *after_space;
    Drawn line;
    for (std::size_t i = begin; i < end; ++i) line.add(glyphs[i].styles, glyphs[i].text);
    while (!line.runs.empty() && line.runs.back().text.ends_with(' ')) {
      line.runs.back().text.pop_back();
      --line.columns;
      if (line.runs.back().text.empty()) line.runs.pop_back();
    }
    lines.push_back(std::move(line));
    begin = end;
    while (begin < glyphs.size() && glyphs[begin].text == " ") ++begin;
  }
  return lines;
}

// Column widths that fit `room` columns of cell text: a column narrower than its share keeps its
// width, the others share what is left.
std::vector<std::size_t> fitted(std::vector<std::size_t> widths, std::size_t room) {
  std::size_t total = 0;
  for (const std::size_t width : widths) total += width;
  if (total <= room || room < widths.size()) return widths;
  std::vector<bool> fixed(widths.size(), false);
  std::size_t left = room;
  std::size_t open = widths.size();
  for (bool changed = true; changed && open > 0;) {
    changed = false;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      if (!fixed[c] && widths[c] <= left / open) {
        fixed[c] = true;
        left -= widths[c];
        --open;
        changed = true;
      }
    }
  }
  std::size_t share_index = 0;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (fixed[c]) continue;
    widths[c] = left / open + (share_index < left % open ? 1 : 0);
    ++share_index;
  }
  return widths;
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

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
    out += table();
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
  if (!look_.colours) return std::string(text);
  return sgr(kDim) + std::string(text) + std::string(kReset);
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
    out += table();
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

std::string TerminalMarkdown::table() const {
  const std::vector<std::string> header = cells_of(table_[0]);
  std::vector<Align> aligns;
  for (const std::string& cell : cells_of(table_[1])) {
    const bool left = cell.starts_with(':');
    const bool right = cell.ends_with(':');
    aligns.push_back(left && right ? Align::center : right ? Align::right : Align::left);
  }
  const std::size_t count = header.size();
  std::vector<std::vector<Drawn>> rows;
  for (std::size_t r = 0; r < table_.size(); ++r) {
    if (r == 1) continue;
    std::vector<std::string> cells = cells_of(table_[r]);
    cells.resize(count);
    std::vector<Drawn> drawn;
    for (const std::string& cell : cells) drawn.push_back(draw_inline(cell, r == 0 ? kBold : 0));
    rows.push_back(std::move(drawn));
  }
  std::vector<std::size_t> widths(count, 1);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < count; ++c) widths[c] = std::max(widths[c], row[c].columns);
  }
  // Each column takes its text and three columns of border and padding, the row one more.
  const std::size_t frame = 3 * count + 1;
  if (look_.columns > frame) widths = fitted(widths, look_.columns - frame);
  const auto border = [&](std::string_view left, std::string_view middle, std::string_view right) {
    std::string out(left);
    for (std::size_t c = 0; c < count; ++c)
      out += repeated("─", widths[c] + 2) + std::string(c + 1 < count ? middle : right);
    return dim(out) + "\n";
  };
  const std::string bar = dim("│");
  std::string out = border("┌", "┬", "┐");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::vector<Drawn>> lines;
    std::size_t height = 1;
    for (std::size_t c = 0; c < count; ++c) {
      lines.push_back(wrapped(rows[r][c], widths[c]));
      height = std::max(height, lines.back().size());
    }
    for (std::size_t l = 0; l < height; ++l) {
      out += bar;
      for (std::size_t c = 0; c < count; ++c) {
        const Drawn shown = l < lines[c].size() ? lines[c][l] : Drawn{};
        out += " " + padded(shown, widths[c], aligns[c], look_.colours) + " " + bar;
      }
      out += "\n";
    }
    if (r == 0) out += border("├", "┼", "┤");
  }
  return out + border("└", "┴", "┘");
}

std::string render_markdown(std::string_view text, MarkdownLook look) {
  TerminalMarkdown drawing(look);
  std::string out = drawing.feed(text);
  return out + drawing.finish();
}

}  // namespace quorvel::cli
