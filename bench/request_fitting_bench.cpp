// What fitting a long conversation to the model's window costs per request. A conversation of 5 000
// messages (1 000 exchanges: a question, a call of two tools, their results of 400 to 4 000
// characters, mixed Chinese and code, and an answer) is measured three ways: estimating every
// message once (what a resumed conversation pays at its first request), fitting it when it fits
// (every later request of a conversation within its window), and fitting it to a 128k window, which
// leaves most of it out and builds the shortened copy. Figures are CPU time of the thread.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/engine/context_window.h"
#include "core/engine/request_fitting.h"

namespace {

using quorvel::Json;

// CPU time of the calling thread: other work on the shared machine does not count against it.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::vector<double> cpu_runs_ms(int runs, const std::function<void()>& run) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const double start = thread_cpu_ms();
    run();
    samples.push_back(thread_cpu_ms() - start);
  }
  std::sort(samples.begin(), samples.end());
  return samples;
}

std::string result_text(int exchange, std::size_t length) {
  std::string text = "结果 " + std::to_string(exchange) + ": ";
  while (text.size() < length)
    text += (exchange % 2 ? "int main() { return 0; }\n" : "读取到的文件内容，第几行。\n");
  return text;
}

Json conversation(int exchanges) {
  Json history = Json::array();
  for (int i = 0; i < exchanges; ++i) {
    const std::string a = "c" + std::to_string(i) + "a";
    const std::string b = "c" + std::to_string(i) + "b";
    history.push_back({{"role", "user"}, {"content", "请读一下第 " + std::to_string(i) + " 个文件并总结"}});
    history.push_back(
        {{"role", "assistant"},
         {"content", nullptr},
         {"tool_calls",
          Json::array(
              {{{"id", a},
                {"type", "function"},
                {"function", {{"name", "read_file"}, {"arguments", R"({"file_name":"a.txt"})"}}}},
               {{"id", b},
                {"type", "function"},
                {"function", {{"name", "read_file"}, {"arguments", R"({"file_name":"b.txt"})"}}}}})}});
    history.push_back(
        {{"role", "tool"}, {"tool_call_id", a}, {"content", result_text(i, 400 + (i * 37) % 3600)}});
    history.push_back(
        {{"role", "tool"}, {"tool_call_id", b}, {"content", result_text(i + 1, 400 + (i * 53) % 3600)}});
    history.push_back(
        {{"role", "assistant"}, {"content", "第 " + std::to_string(i) + " 个文件讲的是一个小程序。"}});
  }
  return history;
}

}  // namespace

int main() {
  using quorvel::bench::median;
  const Json history = conversation(1'000);
  const std::size_t turn_start = history.size() - 5;
  std::vector<quorvel::MessageCost> costs;
  const auto estimate = cpu_runs_ms(20, [&] {
    costs.clear();
    for (const Json& message : history) costs.push_back(quorvel::message_cost(message));
  });
  std::int64_t total = 0;
  for (const quorvel::MessageCost& cost : costs) total += cost.tokens;
  std::size_t sent = 0;
  const auto fits = cpu_runs_ms(50, [&] {
    sent = quorvel::fit_request(history, costs, turn_start, total).shortened() ? 0 : history.size();
  });
  quorvel::FittedRequest fitted;
  const auto shortened =
      cpu_runs_ms(50, [&] { fitted = quorvel::fit_request(history, costs, turn_start, 120'000); });
  std::printf("request_fitting_bench: %zu messages, about %lld tokens\n", history.size(),
              static_cast<long long>(total));
  std::printf("  estimating every message once: median %.2f ms CPU\n", median(estimate));
  std::printf("  fitting when it fits (%zu sent as held): median %.3f ms CPU\n", sent, median(fits));
  std::printf(
      "  fitting to 128k (%zu messages sent, %d results and %d exchanges left out): median %.2f ms CPU, "
      "fastest "
      "%.2f ms (goal < 5 "
      "ms)\n",
      fitted.messages ? fitted.messages->size() : 0, fitted.tool_results_left_out, fitted.exchanges_left_out,
      median(shortened), shortened.front());
  return 0;
}
