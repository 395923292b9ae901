#pragma once

#include <string>

namespace quorvel {

// Closes an output that went on past what is kept of it.
inline constexpr const char* kOutputCutNote = "\n…（输出超过 16 MiB，其余部分已截断）";

// One output of a finished child as the tools take it, still raw bytes: when the child printed more
// than was kept, a character split by the cut is left out and the note follows.
std::string captured_output(std::string kept, bool cut);

}  // namespace quorvel
