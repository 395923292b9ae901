// Cold start of the chat window: from spawning a fresh process to the first paint of the main
// window, with the built-in plugins loaded as the program does; resident memory after start and
// after 500 bubbles. Each run is a new process:  startup_bench [runs]

#include <QApplication>
#include <QEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/config/app_config.h"
#include "gui/agent_gui.h"

namespace {

using quorvel::bench::median;
using quorvel::bench::resident_mib;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

class FirstPaint : public QObject {
 public:
  explicit FirstPaint(long long spawned_ns) : spawned_ns_(spawned_ns) {}
  double ms = -1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (ms < 0 && event->type() == QEvent::Paint && watched->isWidgetType()) {
      ms = static_cast<double>(monotonic_ns() - spawned_ns_) / 1e6;
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  long long spawned_ns_;
};

std::string agent_text(int i) {
  return "## 回答 " + std::to_string(i) +
         "\n- 第一点 **粗体**\n- 第二点 `code`\n普通的一行文字，带一点 *斜体*。";
}

int child(long long spawned_ns) {
  static int argc = 1;
  static char name[] = "startup_bench";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  FirstPaint first_paint(spawned_ns);
  app.installEventFilter(&first_paint);
  const auto settings = quorvel::StartupSettings::from_environment();
  // A named default rather than the defaulted argument: GCC 12's release build takes the temporary's
  // shared pointers for unset.
  quorvel::gui::AgentGuiOptions options;
  quorvel::gui::AgentGUI window(quorvel::ModelEndpoint{settings.endpoint.api_key, "http://127.0.0.1:9/none",
                                                       settings.endpoint.model_name},
                                std::move(options));
  window.show();
  QApplication::exec();
  app.removeEventFilter(&first_paint);
  const double after_start = resident_mib();
  for (int i = 0; i < 250; ++i) {
    window.append_chat("你", "第 " + std::to_string(i) + " 个问题：请解释一下这段代码");
    window.append_chat("Agent", agent_text(i));
    if (i % 25 == 24) QApplication::processEvents();
  }
  QApplication::processEvents();
  QApplication::processEvents();
  std::printf("%.2f %.2f %.2f\n", first_paint.ms, after_start, resident_mib());
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(std::atoll(argv[2]));
  // The children inherit it: offscreen unless the caller names a platform (bench/run.sh names xcb
  // under Xvfb), so a machine without a display runs this too.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  std::vector<double> paint_ms;
  std::vector<double> start_mib;
  std::vector<double> bubbles_mib;
  for (int run = 0; run < runs; ++run) {
    const std::string out = quorvel::bench::output_of_fresh_run({"--child", std::to_string(monotonic_ns())});
    double paint = 0, start = 0, bubbles = 0;
    if (std::sscanf(out.c_str(), "%lf %lf %lf", &paint, &start, &bubbles) != 3) {
      std::fprintf(stderr, "run %d failed: %s\n", run, out.c_str());
      return 1;
    }
    paint_ms.push_back(paint);
    start_mib.push_back(start);
    bubbles_mib.push_back(bubbles);
  }
  std::printf("chat window cold start on the %s platform, median of %d fresh processes\n",
              std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default", runs);
  std::printf("  spawn to first paint:        %7.1f ms   (goal < 300 ms)\n", median(paint_ms));
  std::printf("  resident after start:        %7.1f MiB\n", median(start_mib));
  std::printf("  resident after 500 bubbles:  %7.1f MiB  (goal < 120 MiB)\n", median(bubbles_mib));
  return 0;
}
