#pragma once

#include <QTextDocument>
#include <string>
#include <vector>

#include "gui/markdown/tag_formats.h"
#include "gui/markdown_renderer.h"

class QTextFrame;

namespace quorvel::gui {

// A code block's place in a rendered document: a frame of the height that the bubble gives it, over
// which the bubble lays the block's own view (language, "复制", horizontal scrolling).
struct CodeBlockPlace {
  QTextFrame* frame = nullptr;
  std::string language;
  std::string code;
};

// Writes the blocks into `document` (which it clears first) in the looks of `formats`.
std::vector<CodeBlockPlace> write_markdown(QTextDocument& document,
                                           const std::vector<markdown::Block>& blocks,
                                           const TagFormats& formats);

// What `text` shows as one line of a bubble: only "\n" ends a line (the separators a text layout
// would also break at become U+FFFD) and carriage returns are left out.
QString displayable(std::string_view text);

}  // namespace quorvel::gui
