// The chat window's Markdown on any answer: blocks of valid UTF-8, in depths that make sense, and
// tables whose rows never hold more cells than the table has columns.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gui/markdown_renderer.h"

using namespace quorvel;

namespace {

void require_spans(const std::vector<gui::markdown::Span>& spans) {
  for (const gui::markdown::Span& span : spans) {
    fuzz::require_utf8(span.text, "span text is UTF-8");
    fuzz::require_utf8(span.link, "link target is UTF-8");
    fuzz::require(!span.text.empty(), "no empty span");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<gui::markdown::Block> blocks = gui::markdown::parse(fuzz::as_text(data, size));
  for (const gui::markdown::Block& block : blocks) {
    fuzz::require(block.list_depth >= 0 && block.quote_depth >= 0, "depths are never negative");
    require_spans(block.spans);
    fuzz::require_utf8(block.code, "code is UTF-8");
    fuzz::require_utf8(block.language, "language is UTF-8");
    for (const auto& row : block.table.rows) {
      fuzz::require(row.size() <= block.table.aligns.size(), "a row holds no more cells than columns");
      for (const auto& cell : row) require_spans(cell);
    }
  }
  return 0;
}
