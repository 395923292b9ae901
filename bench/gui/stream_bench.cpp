// Streaming 20,000 pieces into one agent bubble: the cost of one stream update (append the piece,
// the bubble's height following its content, the chat view following it to the end, paint) must not
// grow with the text already shown. Then a whole turn against the scripted server.

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "bench_util.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/input_box.h"
#include "gui/chat_view/message_row.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace {

using quorvel::bench::Clock;
using quorvel::bench::ms_since;
using namespace quorvel::gui;

constexpr int kPieces = 20'000;
constexpr int kBatch = 1'000;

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
  window->append_chat("Agent", "");
  QApplication::processEvents();
  TextBubble* bubble = qobject_cast<TextBubble*>(window->chat_area()->rows().back()->content());
  std::vector<double> batch_ms;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kPieces; ++i) {
    bubble->append_plain(piece(i));
    bubble->set_height_lines(bubble_height_lines(bubble->text_lines()));
    bubble->scroll_to_end();
    window->chat_area()->follow_new_content(bubble);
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
  while (window->conversation().running_workers() > 0 || window->conversation().is_thinking())
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double total = ms_since(start);
  std::printf("whole turn against the scripted server, %d streamed pieces rendered at the end\n", kPieces);
  std::printf("  send to idle:   %8.1f ms   (%.0f pieces/s)\n", total, kPieces * 1000.0 / total);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const quorvel::testing::TempDir dir;
  dir.write("plugins/.keep", "");
  per_piece_cost(dir);
  whole_turn(dir);
  return 0;
}
