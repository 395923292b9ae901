/*
 * Turns light Markdown into a flat list of tagged runs, one line at a time. render_markdown_runs
 * makes the text valid UTF-8, then treats each line as a fence, code, a heading, a list item or
 * ordinary text. Only ordinary lines reach render_inline_format, which takes out backtick code and
 * hands the rest to render_bold_italic, so marks inside code, headings and list items stay
 * literal. The runs are gathered in a RunList, and tags do not nest.
 */
#include "gui/markdown_renderer.h"

#include <re2/re2.h>

#include <cstddef>

#include "core/util/unicode_strip.h"
#include "core/util/utf8.h"

namespace quorvel::gui {

namespace {

// White space and digits are Unicode classes: the ideographic space and the full-width digits count.
#define QUORVEL_SPACE_CLASS                                                                               \
  "\\t\\n\\x0B\\f\\r\\x1C-\\x20\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{" \
  "205F}\\x{3000}"

// White space must follow the mark, so "- a" is a list line while "-5" and "**bold**" are not.
const RE2& bullet_list_line() {
  static const RE2 kPattern("^[" QUORVEL_SPACE_CLASS "]*[-*+][" QUORVEL_SPACE_CLASS "]+");
  return kPattern;
}

const RE2& numbered_list_line() {
  static const RE2 kPattern("^[" QUORVEL_SPACE_CLASS "]*\\p{Nd}+\\.[" QUORVEL_SPACE_CLASS "]+");
  return kPattern;
}

const RE2& inline_code_piece() {
  static const RE2 kPattern("(`[^`]+`)");
  return kPattern;
}

// Bold is tried before italic at each position (leftmost-first alternation).
const RE2& bold_or_italic_piece() {
  // Bold may contain spaces but italic may not, so the stars in "2 * 3 * 4" stay plain, and so
  // does "*two words*".
  static const RE2 kPattern("(\\*\\*[^*]+\\*\\*|\\*[^*" QUORVEL_SPACE_CLASS "]+\\*)");
  return kPattern;
}

#undef QUORVEL_SPACE_CLASS

// Splits `text` at the non-overlapping matches of `pattern`, keeping the matches as pieces of their
// own. Empty stretches are left out: they would add nothing.
template <typename PieceFn>
void split_keeping_matches(std::string_view text, const RE2& pattern, PieceFn&& on_piece) {
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece match;
  while (!rest.empty()) {
    const std::size_t before = rest.size();
    // FindAndConsume moves its argument past the match, so it gets a copy while `rest` still marks
    // where the stretch before the match begins. "a `b` c" comes out as "a ", "`b`" and " c".
    re2::StringPiece scan = rest;
    if (!RE2::FindAndConsume(&scan, pattern, &match)) break;
    const std::string_view stretch(rest.data(), static_cast<std::size_t>(match.data() - rest.data()));
    if (!stretch.empty()) on_piece(stretch);
    on_piece(std::string_view(match.data(), match.size()));
    rest = scan;
    if (rest.size() == before) break;  // cannot happen with these patterns; they never match empty
  }
  if (!rest.empty()) on_piece(std::string_view(rest.data(), rest.size()));
}

std::size_t length(std::string_view text) {
  return utf8::code_point_count(text);
}

// `text` without `count` bytes of ASCII marks at each end.
std::string_view inner(std::string_view text, std::size_t count) {
  // The text must hold at least 2 * count bytes, or the subtraction wraps; callers check the
  // length first. "**hi**" with 2 gives the 2 bytes "hi".
  return text.substr(count, text.size() - 2 * count);
}

struct Heading {
  std::string_view prefix;
  const char* tag;
};

// The space belongs to the prefix: "#x" is no heading, "## x" cannot match "# ", and five marks
// match none of these.
constexpr Heading kHeadings[] = {{"#### ", "h4"}, {"### ", "h3"}, {"## ", "h2"}, {"# ", "h1"}};

bool is_list_line(std::string_view line) {
  const re2::StringPiece text(line.data(), line.size());
  return RE2::PartialMatch(text, bullet_list_line()) || RE2::PartialMatch(text, numbered_list_line());
}

void append_code_block(RunList& out, const std::vector<std::string_view>& code_lines, bool closed) {
  if (code_lines.empty()) return;
  std::string block;
  for (std::size_t i = 0; i < code_lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += code_lines[i];
  }
  // The lines "a" and "b" give "a\nb\n" when the fence was closed, and "a\nb" when the text ended
  // first.
  if (closed) block += '\n';
  out.append(block, "code");
}

}  // namespace

void PrintTo(const MarkdownRun& run, std::ostream* out) {
  *out << "{\"" << run.text << "\", \"" << run.tag << "\"}";
}

void RunList::append(std::string_view text, std::string_view tag) {
  if (text.empty()) return;
  // Adjacent list lines thus form one run: "- a\n" and "- b\n" become "- a\n- b\n".
  if (!runs_.empty() && runs_.back().tag == tag) {
    runs_.back().text += text;
    return;
  }
  runs_.push_back({std::string(text), std::string(tag)});
}

void render_bold_italic(RunList& out, std::string_view text) {
  split_keeping_matches(text, bold_or_italic_piece(), [&](std::string_view piece) {
    // Unmatched stretches arrive here too. A lone "**" both starts and ends with the marks, and
    // the length test keeps it plain; for "***" the last condition of the italic branch does.
    if (piece.starts_with("**") && piece.ends_with("**") && length(piece) > 4) {
      out.append(inner(piece, 2), "bold");
    } else if (piece.starts_with("*") && piece.ends_with("*") && length(piece) > 2 &&
               !piece.starts_with("**")) {
      out.append(inner(piece, 1), "italic");
    } else {
      out.append(piece);
    }
  });
}

void render_inline_format(RunList& out, std::string_view line) {
  split_keeping_matches(line, inline_code_piece(), [&](std::string_view piece) {
    if (piece.starts_with("`") && piece.ends_with("`") && length(piece) > 2) {
      out.append(inner(piece, 1), "code");
    } else {
      render_bold_italic(out, piece);
    }
  });
}

std::vector<MarkdownRun> render_markdown_runs(std::string_view raw_content) {
  // `code_lines` holds views into this string, so it must stay unchanged until the last block is
  // appended.
  const std::string content =
      utf8::is_valid(raw_content) ? std::string(raw_content) : utf8::sanitized(raw_content);
  RunList out;
  bool in_code_block = false;
  std::vector<std::string_view> code_lines;

  const std::string_view text(content);
  std::size_t line_start = 0;
  // The end is tested after the line is handled, so a last line without a newline counts, and so
  // does the empty one after a final newline: "a" gives "a\n", "a\n" gives "a\n\n".
  for (;;) {
    const std::size_t line_end = text.find('\n', line_start);
    const std::string_view line = text.substr(
        line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);

    // Stripping lets an indented fence count. The fence line itself is dropped, along with
    // anything after the backticks, such as a language name.
    if (unicode_strip(line).starts_with("```")) {
      if (in_code_block) {
        append_code_block(out, code_lines, true);
        code_lines.clear();
      }
      in_code_block = !in_code_block;
    } else if (in_code_block) {
      code_lines.push_back(line);
    } else {
      bool handled = false;
      for (const Heading& heading : kHeadings) {
        if (line.starts_with(heading.prefix)) {
          out.append(std::string(line.substr(heading.prefix.size())) + "\n", heading.tag);
          handled = true;
          break;
        }
      }
      if (!handled && is_list_line(line)) {
        out.append(std::string(line) + "\n", "list");
      } else if (!handled) {
        render_inline_format(out, line);
        out.append("\n");
      }
    }

    if (line_end == std::string_view::npos) break;
    line_start = line_end + 1;
  }
  // A fence left open at the end of the text still shows its lines as code.
  if (in_code_block) append_code_block(out, code_lines, false);
  return out.take();
}

}  // namespace quorvel::gui
