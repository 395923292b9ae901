// quorvel-cli's Markdown drawing for terminals as an answer streams: the cost per piece of a 2 KB
// answer arriving in pieces of a few characters (what a service sends), the throughput over many
// such answers, and one 1 MiB line streamed a character at a time, whose cost must stay linear.
// The peer figure is the same text drawn whole, once.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/terminal_markdown.h"
#include "bench_util.h"

namespace {

using quorvel::cli::MarkdownLook;
using quorvel::cli::TerminalMarkdown;

std::string answer_of_2kb() {
  std::string text =
      "## 方案对比\n\n先说结论：**第二种**更合适，原因如下。\n\n"
      "1. 成本：`O(n)` 而不是 `O(n²)`\n   - 内存占用更少\n   - 实现更简单，见 "
      "[文档](https://example.com/doc)\n"
      "2. 风险：*较低*\n\n> 注意：上线前先压测。\n\n"
      "| 方案 | 耗时 | 说明 |\n|:--|--:|:-:|\n| 一 | 120 ms | 逐行扫描 |\n| 二 | 8 ms | 建索引后查找 |\n\n"
      "```cpp\nfor (const auto& row : rows) {\n  total += row.size();\n}\n```\n\n";
  while (text.size() < 2048) text += "补充说明：这一段是普通的段落文字，包含一些 **强调** 和 `代码`。\n";
  return text;
}

std::vector<std::string> pieces_of(const std::string& text, std::size_t bytes) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = std::min(text.size(), i + bytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    pieces.push_back(text.substr(i, end - i));
    i = end;
  }
  return pieces;
}

}  // namespace

int main() {
  using quorvel::bench::Clock;
  const MarkdownLook look{true, 100};
  const std::string answer = answer_of_2kb();
  const std::vector<std::string> pieces = pieces_of(answer, 6);

  constexpr int kAnswers = 2000;
  std::vector<double> per_piece_us;
  per_piece_us.reserve(pieces.size() * kAnswers);
  std::size_t drawn_bytes = 0;
  const auto start = Clock::now();
  for (int a = 0; a < kAnswers; ++a) {
    TerminalMarkdown drawing(look);
    for (const std::string& piece : pieces) {
      const auto before = Clock::now();
      drawn_bytes += drawing.feed(piece).size();
      per_piece_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    drawn_bytes += drawing.finish().size();
  }
  const double streamed_ms = quorvel::bench::ms_since(start);
  std::sort(per_piece_us.begin(), per_piece_us.end());
  const double p50 = per_piece_us[per_piece_us.size() / 2];
  const double p90 = per_piece_us[per_piece_us.size() * 9 / 10];
  const double p99 = per_piece_us[per_piece_us.size() * 99 / 100];

  const auto whole_start = Clock::now();
  for (int a = 0; a < kAnswers; ++a) drawn_bytes += quorvel::cli::render_markdown(answer, look).size();
  const double whole_ms = quorvel::bench::ms_since(whole_start);

  const double mib = static_cast<double>(answer.size()) * kAnswers / (1024.0 * 1024.0);
  std::printf("answer %zu bytes in %zu pieces, %d answers (%.1f MiB)\n", answer.size(), pieces.size(),
              kAnswers, mib);
  std::printf("streamed: %.0f ms, %.1f MiB/s; per piece p50 %.1f us, p90 %.1f us, p99 %.1f us\n", streamed_ms,
              mib / (streamed_ms / 1000.0), p50, p90, p99);
  std::printf("peer, drawn whole: %.0f ms, %.1f MiB/s; streamed / whole = %.2f\n", whole_ms,
              mib / (whole_ms / 1000.0), streamed_ms / whole_ms);

  // One line of 1 MiB that ends only at the very end, a character at a time.
  const std::string long_line(std::size_t{1} << 20, 'x');
  TerminalMarkdown drawing(look);
  const auto line_start = Clock::now();
  for (const char c : long_line) drawn_bytes += drawing.feed(std::string_view(&c, 1)).size();
  drawn_bytes += drawing.feed("\n").size();
  std::printf("one 1 MiB line in 1-byte pieces: %.0f ms\n", quorvel::bench::ms_since(line_start));
  std::printf("(%zu bytes drawn)\n", drawn_bytes);
  return 0;
}
