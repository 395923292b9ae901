// Opening a stored conversation of 5 000 messages in the chat window, as the history window's "打开"
// does: from the click to the first paint of its bubbles, and resident memory once it shows. Each run
// is a fresh process with the window started and painted first; the store is generated once per
// benchmark run into a temporary directory. Also timed: the page of earlier messages read when the
// view reaches the top.  open_conversation_bench [runs]

#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_util.h"
#include "core/config/app_config.h"
#include "core/history/history_store.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/windows/history_window.h"
#include "gui/windows/menu_windows.h"

namespace {

namespace fs = std::filesystem;
using quorvel::Json;
using quorvel::bench::Clock;
using quorvel::bench::median;
using quorvel::bench::ms_since;
using quorvel::bench::resident_mib;

constexpr int kMessages = 5'000;

// CPU time of this process in milliseconds: what the open costs, apart from waiting for the machine.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Ends its own event loop at the first paint of a widget inside `area` (the view, a row, a bubble or
// its viewport). A loop of its own: the application's quit would close the windows first.
class FirstPaintIn : public QObject {
 public:
  explicit FirstPaintIn(const QWidget& area) : area_(area) {}

  void wait() {
    qApp->installEventFilter(this);
    loop_.exec();
    qApp->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        area_.isAncestorOf(static_cast<QWidget*>(watched)))
      loop_.quit();
    return false;
  }

 private:
  const QWidget& area_;
  QEventLoop loop_;
};

// A working conversation: a question, a tool call, its 40-line result (shown folded), a Markdown answer.
void generate(const fs::path& file) {
  auto store = quorvel::history::HistoryStore::open(file);
  const auto id = store->create_conversation("deepseek-chat");
  std::string result;
  for (int line = 1; line <= 40; ++line)
    result += "drwxr-xr-x  2 user user  4096 目录第 " + std::to_string(line) + " 行  project/src\n";
  for (int i = 0; i < kMessages; ++i) {
    const int step = i / 4;
    Json message;
    switch (i % 4) {
      case 0:
        message = {{"role", "user"},
                   {"content", "第 " + std::to_string(step) + " 个问题：看看这个目录里有什么"}};
        break;
      case 1:
        message = {
            {"role", "assistant"},
            {"content", nullptr},
            {"tool_calls",
             Json::array({{{"id", "call_" + std::to_string(step)},
                           {"type", "function"},
                           {"function", {{"name", "list_directory"}, {"arguments", R"({"path": "."})"}}}}})}};
        break;
      case 2:
        message = {{"role", "tool"}, {"tool_call_id", "call_" + std::to_string(step)}, {"content", result}};
        break;
      default:
        message = {{"role", "assistant"},
                   {"content", "## 第 " + std::to_string(step) +
                                   " 次结果\n目录里有 **40** 项：\n- `src` 源代码\n- `tests` 测试\n"
                                   "```bash\nls -la project/src\n```\n还要看别的吗？"}};
    }
    store->put_message(id, i, message);
  }
}

int child(const char* store_file) {
  static int argc = 1;
  static char name[] = "open_conversation_bench";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  auto store = quorvel::history::HistoryStore::open(store_file);
  const auto id = store->latest_conversation();
  if (!store->available() || !id) return 1;
  quorvel::gui::AgentGuiOptions options;
  options.history = store;
  const auto settings = quorvel::StartupSettings::from_environment();
  quorvel::gui::AgentGUI window(quorvel::ModelEndpoint{settings.endpoint.api_key, "http://127.0.0.1:9/none",
                                                       settings.endpoint.model_name},
                                std::move(options));
  window.show();
  QWidget& area = *window.chat_area();
  FirstPaintIn(area).wait();
  window.menu_windows().show_history();
  quorvel::gui::HistoryWindow& history = *window.menu_windows().history_window();
  history.select(*id);
  QApplication::processEvents();
  const double before_mib = resident_mib();

  FirstPaintIn opened(area);
  const auto click = Clock::now();
  const double click_cpu = cpu_ms();
  history.open_selected();
  opened.wait();
  const double open_ms = ms_since(click);
  const double open_cpu_ms = cpu_ms() - click_cpu;
  QApplication::processEvents();
  const double after_mib = resident_mib();

  QScrollBar* bar = window.chat_area()->verticalScrollBar();
  const auto scrolled = Clock::now();
  bar->setValue(bar->minimum());
  QApplication::processEvents();
  const double earlier_ms = ms_since(scrolled);
  std::printf("%.2f %.2f %.2f %.2f %.2f %zu\n", open_ms, open_cpu_ms, before_mib, after_mib, earlier_ms,
              window.chat_area()->rows().size());
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  char dir_template[] = "/tmp/open_conversation_bench.XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  // Removed however the benchmark ends.
  const struct RemovedAtEnd {
    fs::path dir;
    ~RemovedAtEnd() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } temporary{dir_template};
  const fs::path file = temporary.dir / "history.sqlite3";
  const auto generating = Clock::now();
  generate(file);
  std::printf("generated %d messages in %.1f s\n", kMessages, ms_since(generating) / 1000.0);

  std::vector<double> open_ms, open_cpu_ms, before_mib, after_mib, earlier_ms;
  std::size_t rows = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string out = quorvel::bench::output_of_fresh_run({"--child", file.string()});
    double open = 0, open_cpu = 0, before = 0, after = 0, earlier = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %zu", &open, &open_cpu, &before, &after, &earlier,
                    &rows) != 6) {
      std::fprintf(stderr, "run %d failed: %s\n", run, out.c_str());
      return 1;
    }
    open_ms.push_back(open);
    open_cpu_ms.push_back(open_cpu);
    before_mib.push_back(before);
    after_mib.push_back(after);
    earlier_ms.push_back(earlier);
  }
  std::printf(
      "a %d-message conversation opened from the history window on the %s platform, median of %d "
      "fresh processes\n",
      kMessages, std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default", runs);
  std::printf("  open to first paint:         %7.1f ms   (goal < 300 ms)\n", median(open_ms));
  std::printf("  CPU time of that:            %7.1f ms\n", median(open_cpu_ms));
  std::printf("  resident before opening:     %7.1f MiB\n", median(before_mib));
  std::printf("  resident once shown:         %7.1f MiB  (goal < 150 MiB)\n", median(after_mib));
  std::printf("  earlier page at the top:     %7.1f ms   (%zu rows shown then)\n", median(earlier_ms), rows);
  return 0;
}
