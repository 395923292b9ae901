// Streaming 20,000 pieces into one agent bubble: the cost of one stream update (append the piece,
// the bubble's height following its content, the chat view following it to the end, paint) must not
// grow with the text already shown. Then a minute of reasoning into a turn's thinking block, a
// whole turn against the scripted server, and the context meter in such a turn: how often it moves
// (per request, never per piece) and what one move costs.

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/context_meter.h"
#include "gui/chat_view/input_box.h"
#include "gui/chat_view/message_row.h"
#include "gui/chat_view/thinking_block.h"
#include "gui/conversation/chat_bubbles.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace {

using quorvel::bench::Clock;
using quorvel::bench::ms_since;
using namespace quorvel::gui;

constexpr int kPieces = 20'000;
constexpr int kBatch = 1'000;
// A minute of thought at a hundred pieces a second, as a thinking model streams it.
constexpr int kReasoningPieces = 6'000;
constexpr int kReasoningSample = 500;
constexpr auto kReasoningGap = std::chrono::milliseconds(10);

// Every twelfth piece ends a line (i = 11, 23, 35, ...), so 20,000 pieces bring 1,666 line breaks
// and the bubble keeps growing in height as well as in length.
std::string piece(int i) {
  return i % 12 == 11 ? "token\n" : "token ";
}

std::unique_ptr<AgentGUI> make_window(const quorvel::testing::TempDir& dir, const std::string& url) {
  AgentGuiOptions options;
  options.config_file = dir.path() / "config.json";
  options.engine.plugin_environment.plugins_dir = dir.path() / "plugins";
  auto window =
      std::make_unique<AgentGUI>(quorvel::ModelEndpoint{"sk-bench", url, "bench-model"}, std::move(options));
  window->show();
  QApplication::processEvents();
  return window;
}

void per_piece_cost(const quorvel::testing::TempDir& dir) {
  auto window = make_window(dir, "http://127.0.0.1:9/none");
  // The empty message creates the row that rows().back() picks up below; all pieces then go into
  // its bubble.
  window->append_chat("Agent", "");
  QApplication::processEvents();
  TextBubble* bubble = qobject_cast<TextBubble*>(window->chat_area()->rows().back()->content());
  std::vector<double> batch_ms;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kPieces; ++i) {
    bubble->append_plain(piece(i));
    // The height comes from the line count, so it has to follow the append, and both scrolls have
    // to follow the new height.
    bubble->set_height_lines(bubble_height_lines(bubble->text_lines()));
    bubble->scroll_to_end();
    window->chat_area()->follow_new_content(bubble);
    // Handling events after each piece puts its layout and paint inside the measured time;
    // otherwise Qt would merge many updates into one paint.
    QApplication::processEvents();
    if ((i + 1) % kBatch == 0) {
      batch_ms.push_back(ms_since(start));
      start = Clock::now();
    }
  }
  const double first = batch_ms.front() * 1000.0 / kBatch;
  const double last = batch_ms.back() * 1000.0 / kBatch;
  std::printf("stream update, one piece per event loop turn (%d pieces, %d lines at the end)\n", kPieces,
              bubble->text_lines());
  std::printf("  first %d pieces: %8.1f us/piece\n", kBatch, first);
  std::printf("  last  %d pieces: %8.1f us/piece\n", kBatch, last);
  std::printf("  last / first:   %8.2f   (goal <= 1.50)\n", last / first);
}

// A thought's pieces: words of a few characters, a line break now and then, a paragraph break less often.
std::string reasoning_piece(int i) {
  if (i % 240 == 239) return "。\n\n";
  if (i % 40 == 39) return "，\n";
  return i % 3 == 0 ? "需要先" : (i % 3 == 1 ? "看一下 " : "the file ");
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

// Each piece goes where the conversation flow sends a reasoning piece: into the turn's thinking block,
// the chat following it, then one turn of the event loop (which paints). The pieces come at full
// speed, but their arrival times are those of a minute of thought.
void reasoning_cost(const quorvel::testing::TempDir& dir) {
  auto window = make_window(dir, "http://127.0.0.1:9/none");
  window->resize(900, 650);
  ChatBubbles& bubbles = window->bubbles();
  bubbles.append_chat(kUserRole, "请仔细想一想再回答");
  bubbles.append_thinking();
  QApplication::processEvents();
  const ThinkingBlock::Clock::time_point begun = ThinkingBlock::Clock::now();
  std::vector<double> piece_us;
  piece_us.reserve(kReasoningPieces);
  for (int i = 0; i < kReasoningPieces; ++i) {
    const auto arrived = begun + i * kReasoningGap;
    const Clock::time_point start = Clock::now();
    bubbles.stream_reasoning(reasoning_piece(i), arrived, arrived);
    QApplication::processEvents();
    piece_us.push_back(ms_since(start) * 1000.0);
  }
  const std::vector<double> first(piece_us.begin(), piece_us.begin() + kReasoningSample);
  const std::vector<double> last(piece_us.end() - kReasoningSample, piece_us.end());
  const double first_p50 = percentile(first, 0.5);
  const double last_p50 = percentile(last, 0.5);
  const double first_p90 = percentile(first, 0.9);
  const double last_p90 = percentile(last, 0.9);
  const ThinkingBlock* block = window->findChild<ThinkingBlock*>();
  std::printf(
      "reasoning into the thinking block, %d pieces (a minute at 100 pieces/s), %d px tall at the end\n",
      kReasoningPieces, block != nullptr ? block->body()->height() : 0);
  std::printf("  first %d pieces: p50 %8.1f us, p90 %8.1f us\n", kReasoningSample, first_p50, first_p90);
  std::printf("  last  %d pieces: p50 %8.1f us, p90 %8.1f us\n", kReasoningSample, last_p50, last_p90);
  std::printf("  last / first:    p50 %8.2f,    p90 %8.2f   (goal <= 1.20)\n", last_p50 / first_p50,
              last_p90 / first_p90);
}

void whole_turn(const quorvel::testing::TempDir& dir) {
  quorvel::testing::ScriptedChatServer server;
  server.enqueue(quorvel::testing::Reply::text("first"));
  std::vector<std::string> pieces;
  for (int i = 0; i < kPieces; ++i) pieces.push_back(piece(i));
  server.enqueue(quorvel::testing::Reply::sse_pieces(pieces));
  auto window = make_window(dir, server.url());
  const Clock::time_point start = Clock::now();
  QTest::keyClicks(window->user_input(), "go");
  QTest::keyClick(window->user_input(), Qt::Key_Return);
  // Idle needs both conditions to clear. The 5 ms limit bounds one round of event handling, so the
  // state is checked often.
  while (window->conversation().running_workers() > 0 || window->conversation().is_thinking())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double total = ms_since(start);
  std::printf("whole turn against the scripted server, %d streamed pieces rendered at the end\n", kPieces);
  std::printf("  send to idle:   %8.1f ms   (%.0f pieces/s)\n", total, kPieces * 1000.0 / total);
}

// Counts the meter's tooltip changes: one for each time it shows new usage.
class ChangeCounter : public QObject {
 public:
  int changes = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTipChange) ++changes;
    return QObject::eventFilter(watched, event);
  }
};

void meter_cost(const quorvel::testing::TempDir& dir) {
  quorvel::Json usage = {
      {"prompt_tokens", 1200}, {"completion_tokens", kPieces}, {"total_tokens", 1200 + kPieces}};
  quorvel::testing::ScriptedChatServer server;
  server.enqueue(quorvel::testing::Reply::json(
      {{"choices", quorvel::Json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", "first"}}},
                                          {"finish_reason", "stop"}}})},
       {"usage", usage}}));
  // The second request reads more, so the meter has something new to show.
  usage["prompt_tokens"] = 1300;
  std::vector<quorvel::Json> deltas;
  for (int i = 0; i < kPieces; ++i) deltas.push_back({{"content", piece(i)}});
  server.enqueue(quorvel::testing::Reply::sse_deltas(deltas, "stop", usage));
  auto window = make_window(dir, server.url());
  ContextMeter* meter = window->context_meter();
  ChangeCounter counter;
  meter->installEventFilter(&counter);
  QTest::keyClicks(window->user_input(), "go");
  QTest::keyClick(window->user_input(), Qt::Key_Return);
  while (window->conversation().running_workers() > 0 || window->conversation().is_thinking())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  std::printf("context meter in a turn of 2 requests and %d streamed pieces\n", kPieces);
  std::printf("  meter updates:  %8d        (goal: one per request, none per piece)\n", counter.changes);

  quorvel::UsageCounts counts;
  counts.requests = 1;
  counts.last_input = {1200, false};
  counts.window = 128'000;
  constexpr int kUpdates = 5'000;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kUpdates; ++i) {
    counts.last_input.tokens = 1200 + i;
    meter->show_usage(counts);
    QApplication::processEvents();
  }
  std::printf("  one update:     %8.1f us   (tooltip, repaint, one event loop turn)\n",
              ms_since(start) * 1000.0 / kUpdates);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const quorvel::testing::TempDir dir;
  dir.write("plugins/.keep", "");
  // `gui_stream_bench reasoning` runs only the thinking block's part, for a profiler.
  const bool reasoning_only = argc > 1 && std::string(argv[1]) == "reasoning";
  if (!reasoning_only) per_piece_cost(dir);
  reasoning_cost(dir);
  if (!reasoning_only) whole_turn(dir);
  if (!reasoning_only) meter_cost(dir);
  return 0;
}
