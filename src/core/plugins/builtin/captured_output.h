#pragma once

#include <string>

#include "platform/process.h"

namespace quorvel {

// Closes an output that went on past what is kept of it.
inline constexpr const char* kOutputCutNote = "\n…（输出超过 16 MiB，其余部分已截断）";

// One output of a finished child as the tools take it, still raw bytes: when the child printed more
// than was kept, a character split by the cut is left out and the note follows.
std::string captured_output(const std::string& kept, bool cut);

inline std::string captured_stdout(const ProcessResult& result) {
  return captured_output(result.out, result.out_cut);
}
inline std::string captured_stderr(const ProcessResult& result) {
  return captured_output(result.err, result.err_cut);
}

}  // namespace quorvel
