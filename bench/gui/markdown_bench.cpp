// Markdown rendering of a 5,000-line answer: the parse alone (md4c and the blocks built from it), and
// the answer written into a real agent bubble and laid out. The peer is the line-by-line rule set the
// chat used before, in Python's re (peers/markdown_runs.py): less work than a CommonMark parse, so
// it bounds what the parse may cost.

#include <QApplication>
#include <QTextDocument>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/markdown_renderer.h"

namespace {

using quorvel::bench::Clock;
using quorvel::bench::median;
using quorvel::bench::ms_since;
using namespace quorvel::gui;

constexpr int kLines = 5'000;
constexpr int kRounds = 7;

std::string answer() {
  static const char* const kPattern[] = {
      "## 第 {} 节",
      "这是普通的一行，带有 **粗体**、*斜体* 和 `行内代码`，以及 2*3*4 这样的乘式。",
      "- 列表项 {}，含 **标记**",
      "1. 编号项 {}",
      "```python",
      "def f(x):  # {}",
      "    return x * 2",
      "```",
      "最后一行普通文字 {}。",
      ""};
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    std::string line = kPattern[i % 10];
    if (const auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, std::to_string(i));
    text += line;
    if (i + 1 < kLines) text += '\n';
  }
  return text;
}

std::string peer_command(const std::string& file) {
  return "/usr/bin/python3 " QUORVEL_BENCH_GUI_PEERS_DIR "/markdown_runs.py " + file + " " +
         std::to_string(kRounds);
}

double run_peer(const std::string& content) {
  char name[] = "/tmp/quorvel_markdown_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return -1;
  FILE* file = fdopen(fd, "w");
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
  FILE* pipe = popen(peer_command(name).c_str(), "r");
  double ms = -1;
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
  }
  std::remove(name);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string content = answer();
  std::vector<double> runs_ms;
  std::vector<double> bubble_ms;
  std::size_t block_count = 0;
  const Fonts fonts;
  const TagFormats formats(fonts);
  for (int round = 0; round < kRounds; ++round) {
    Clock::time_point start = Clock::now();
    const std::vector<markdown::Block> blocks = markdown::parse(content);
    runs_ms.push_back(ms_since(start));
    block_count = blocks.size();

    TextBubble bubble(BubbleRole::agent, formats);
    bubble.resize(600, 400);
    start = Clock::now();
    bubble.set_markdown(content);
    bubble.content_height();  // forces the layout of every line
    bubble_ms.push_back(ms_since(start));
  }
  const double peer = run_peer(content);
  std::printf("Markdown rendering of a %d-line answer (%zu blocks), median of %d\n", kLines, block_count,
              kRounds);
  std::printf("  parse (md4c, blocks):              %8.2f ms\n", median(runs_ms));
  if (peer > 0) {
    std::printf("  peer, line rules in Python re:     %8.2f ms   (peer / ours: %.1fx)\n", peer,
                peer / median(runs_ms));
  }
  std::printf("  into a bubble, laid out:           %8.2f ms\n", median(bubble_ms));
  return 0;
}
