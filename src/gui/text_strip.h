#pragma once

#include <string_view>

namespace quorvel::gui {

// `text` without Unicode white space at either end (the ideographic space included).
std::string_view strip_white_space(std::string_view text);

}  // namespace quorvel::gui
