#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The lines of `text`, each keeping its "\n"; the last may lack one. An empty text has no lines.
std::vector<std::string_view> lines_keeping_ends(std::string_view text);

// Calls `hit(number, line)` for every line of `text` that contains `needle`, numbered from 1,
// the line given without its end. Line ends are "\n", "\r\n" and a lone "\r"; a needle that holds
// one can therefore match no line. An empty needle matches every line.
void for_each_matching_line(std::string_view text, std::string_view needle,
                            const std::function<void(std::size_t number, std::string_view line)>& hit);

}  // namespace quorvel
