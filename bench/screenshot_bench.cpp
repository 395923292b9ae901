// Wall time of one screenshot of the same local page (3 000 px tall, served on loopback) by each
// headless facility: Chromium over the DevTools pipe (full page) and Chrome through ChromeDriver
// (window). Each run starts and ends its own browser, as the tool does; wait_seconds is 0.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/platform/headless/devtools_capture.h"
#include "core/platform/headless/webdriver_capture.h"
#include "support/tall_page_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 5;

struct Figures {
  double median_ms = 0;
  double min_ms = 0;
  double max_ms = 0;
};

Figures time_runs(const std::function<void()>& run) {
  const std::vector<double> samples = quorvel::bench::timed_runs_ms(kRuns, run);
  return {samples[samples.size() / 2], samples.front(), samples.back()};
}

void print(const char* name, const Figures& figures) {
  std::printf("%-38s median %7.0f ms   min %7.0f ms   max %7.0f ms   (%d runs)\n", name, figures.median_ms,
              figures.min_ms, figures.max_ms, kRuns);
}

}  // namespace

int main() {
  const quorvel::testing::TallPageServer server(3000);
  const quorvel::testing::TempDir out;
  const quorvel::DevToolsCapture devtools;
  const quorvel::WebDriverCapture webdriver;
  if (!devtools.available() || !webdriver.available()) {
    std::fprintf(stderr,
                 "needs chromium and chromedriver on PATH (apt-get install chromium chromium-driver)\n");
    return 1;
  }
  try {
    const Figures first = time_runs([&] {
      devtools.capture_full_page(server.url(), out.path() / "devtools.png", std::chrono::seconds(0));
    });
    print("Chromium over DevTools pipe (full page)", first);
    const Figures second = time_runs([&] {
      webdriver.capture_window(server.url(), out.path() / "webdriver.png", std::chrono::seconds(0));
    });
    print("Chrome through ChromeDriver (window)", second);
    std::printf("ratio WebDriver / DevTools (medians): %.2f\n", second.median_ms / first.median_ms);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "screenshot failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
