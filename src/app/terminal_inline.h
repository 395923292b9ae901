#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

// Our styles, as SGR parameters; combined, each span adds its own to those around it.
constexpr unsigned kBold = 1U << 0U;
constexpr unsigned kDim = 1U << 1U;
constexpr unsigned kItalic = 1U << 2U;
constexpr unsigned kUnderline = 1U << 3U;
constexpr unsigned kStrike = 1U << 4U;
constexpr unsigned kCode = 1U << 5U;

constexpr std::string_view kReset = "\x1b[0m";

// The SGR sequence of these styles; it starts from the plain style ("\x1b[0;1m").
std::string sgr(unsigned styles);
// `text` dim when colours are on.
std::string dimmed(std::string_view text, bool colours);

// Drawn inline text: runs of one style each, and the columns they take.
struct Drawn {
  struct Run {
    unsigned styles = 0;
    std::string text;
  };
  std::vector<Run> runs;
  std::size_t columns = 0;

  void add(unsigned styles, const std::string& text);

  // The text with its styles, ending in the plain style.
  std::string written(bool colours) const;
};

// Inline Markdown (emphasis, code, links, entities) of one line's text or one table cell, through
// md4c, in `base` and the styles of its spans. The text is read as one paragraph whatever it starts
// with: its block has been recognised already. It must hold no control characters (it has passed
// the terminal filter).
Drawn draw_inline(std::string_view text, unsigned base = 0);

}  // namespace quorvel::cli
