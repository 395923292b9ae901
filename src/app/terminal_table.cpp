#include "terminal_table.h"

#include <algorithm>
#include <optional>

#include "core/util/display_width.h"
#include "core/util/utf8.h"
#include "markdown_lines.h"
#include "terminal_inline.h"

namespace quorvel::cli {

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

namespace {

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

}  // namespace

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string draw_table(const std::vector<std::string>& table, bool colours, std::size_t terminal_columns) {
  const std::vector<std::string> header = cells_of(table[0]);
  std::vector<Align> aligns;
  for (const std::string& cell : cells_of(table[1])) {
    const bool left = cell.starts_with(':');
    const bool right = cell.ends_with(':');
    aligns.push_back(left && right ? Align::center : right ? Align::right : Align::left);
  }
  const std::size_t count = header.size();
  std::vector<std::vector<Drawn>> rows;
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (r == 1) continue;
    std::vector<std::string> cells = cells_of(table[r]);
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
  if (terminal_columns > frame) widths = fitted(widths, terminal_columns - frame);
  const auto border = [&](std::string_view left, std::string_view middle, std::string_view right) {
    std::string out(left);
    for (std::size_t c = 0; c < count; ++c)
      out += repeated("─", widths[c] + 2) + std::string(c + 1 < count ? middle : right);
    return dimmed(out, colours) + "\n";
  };
  const std::string bar = dimmed("│", colours);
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
        out += " " + padded(shown, widths[c], aligns[c], colours) + " " + bar;
      }
      out += "\n";
    }
    if (r == 0) out += border("├", "┼", "┤");
  }
  return out + border("└", "┴", "┘");
}

}  // namespace quorvel::cli
