// The chat window's light Markdown on any answer: runs of valid UTF-8, each with a known tag, and no
// two neighbours with the same tag (they would have been merged).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gui/markdown_renderer.h"

using namespace quorvel;

namespace {

bool is_known_tag(std::string_view tag) {
  for (const std::string_view known : {"", "h1", "h2", "h3", "h4", "code", "bold", "italic", "list"}) {
    if (tag == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<gui::MarkdownRun> runs = gui::render_markdown_runs(fuzz::as_text(data, size));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    fuzz::require_utf8(runs[i].text, "run text is UTF-8");
    fuzz::require(is_known_tag(runs[i].tag), "run tag is one of the known tags");
    fuzz::require(i == 0 || runs[i].tag != runs[i - 1].tag, "neighbouring runs carry different tags");
  }
  return 0;
}
