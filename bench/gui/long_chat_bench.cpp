// A live conversation of 1,000 turns in one window: each turn adds the user's bubble and the
// thinking label, streams a 2 KB Markdown answer into the agent's bubble piece by piece (each piece a
// stream update followed by one turn of the event loop, which paints) and renders it at the end,
// as the conversation flow does. Printed: resident memory and live widgets before and after, the
// memory one turn leaves behind, and the per-piece cost of the stream at the first and the last turns.

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "support/temp_dir.h"

namespace {

using quorvel::bench::Clock;
using quorvel::bench::ms_since;
using quorvel::bench::resident_mib;
using namespace quorvel::gui;

constexpr int kDefaultTurns = 1'000;
constexpr int kSampledTurns = 10;  // the per-piece cost is taken over this many turns at each end
constexpr std::size_t kPieceBytes = 24;

// About 2 KB of what answers hold: a heading, paragraphs, a list with inline looks, a short table.
std::string answer(int turn) {
  std::string text = "### 第 " + std::to_string(turn) + " 个回答\n\n";
  text +=
      "这是回答的第一段，解释了问题的背景和思路，并且给出了一个 `inline_code()` 的例子，"
      "其中 **重要的部分** 用粗体标出，*次要的部分* 用斜体。\n\n";
  text += "- 第一点：先读取文件，再逐行处理\n- 第二点：遇到错误时记录日志并继续\n- 第三点：最后汇总结果\n\n";
  text += "| 步骤 | 耗时 |\n|---|---:|\n| 读取 | 12 ms |\n| 处理 | 30 ms |\n\n";
  while (text.size() < 2'000) {
    text += "补充说明：这一段用来把回答凑到两千字节左右，内容和真实的回答相似，包含中文和 ASCII 文字。\n";
  }
  return text;
}

std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + kPieceBytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

// One turn as the flow runs it; the time of each stream update goes into `piece_us`.
void run_turn(AgentGUI& window, int turn, std::vector<double>* piece_us) {
  ChatBubbles& bubbles = window.bubbles();
  bubbles.append_chat(kUserRole, "问题 " + std::to_string(turn) + "：请解释一下这个函数的作用");
  bubbles.append_thinking();
  QApplication::processEvents();
  for (const std::string& piece : pieces_of(answer(turn))) {
    const Clock::time_point start = Clock::now();
    bubbles.stream_into_current(piece);
    QApplication::processEvents();
    if (piece_us != nullptr) piece_us->push_back(ms_since(start) * 1000.0);
  }
  bubbles.finish_current(std::nullopt);
  bubbles.forget_current();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // A shorter run for a profiler: gui_long_chat_bench TURNS.
  const int kTurns = argc > 1 ? std::max(2 * kSampledTurns + 100, std::atoi(argv[1])) : kDefaultTurns;
  const quorvel::testing::TempDir dir;
  dir.write("plugins/.keep", "");
  AgentGuiOptions options;
  options.config_file = dir.path() / "config.json";
  options.engine.plugin_environment.plugins_dir = dir.path() / "plugins";
  AgentGUI window(quorvel::ModelEndpoint{"sk-bench", "http://127.0.0.1:9/none", "bench-model"},
                  std::move(options));
  window.resize(900, 650);
  window.show();
  QApplication::processEvents();

  const double start_mib = resident_mib();
  const auto start_widgets = QApplication::allWidgets().size();
  std::vector<double> first_us;
  std::vector<double> last_us;
  double mib_at_100 = 0;
  const Clock::time_point start = Clock::now();
  for (int turn = 1; turn <= kTurns; ++turn) {
    std::vector<double>* sample = turn <= kSampledTurns           ? &first_us
                                  : turn > kTurns - kSampledTurns ? &last_us
                                                                  : nullptr;
    run_turn(window, turn, sample);
    if (turn == 100) mib_at_100 = resident_mib();
  }
  const double total_s = ms_since(start) / 1000.0;
  const double end_mib = resident_mib();
  const auto end_widgets = QApplication::allWidgets().size();

  std::printf("a live conversation of %d turns, 2 KB Markdown answers in %zu-byte pieces\n", kTurns,
              kPieceBytes);
  std::printf(
      "  resident memory: %7.1f MiB at the start, %7.1f MiB after 100 turns, %7.1f MiB after %d"
      "   (goal < 150)\n",
      start_mib, mib_at_100, end_mib, kTurns);
  std::printf("  left per turn:   %7.1f KiB (turns 100..%d)\n",
              (end_mib - mib_at_100) * 1024.0 / (kTurns - 100), kTurns);
  std::printf("  live widgets:    %lld at the start, %lld at the end (%.1f per turn)\n",
              static_cast<long long>(start_widgets), static_cast<long long>(end_widgets),
              static_cast<double>(end_widgets - start_widgets) / kTurns);
  const double first_p90 = percentile(first_us, 0.9);
  const double last_p90 = percentile(last_us, 0.9);
  std::printf(
      "  stream update p90: %8.1f us in turns 1..%d, %8.1f us in turns %d..%d, ratio %.2f   (goal <= 1.20)\n",
      first_p90, kSampledTurns, last_p90, kTurns - kSampledTurns + 1, kTurns, last_p90 / first_p90);
  std::printf("  stream update p50: %8.1f us first, %8.1f us last\n", percentile(first_us, 0.5),
              percentile(last_us, 0.5));
  std::printf("  whole run: %.1f s\n", total_s);
  return 0;
}
