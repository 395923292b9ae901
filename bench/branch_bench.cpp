// Branches of a long conversation: a 1 000-message conversation in a fresh store file, taken back
// 100-200 messages from its end and answered again (the cut and the first message of the new branch, as a
// regenerated turn writes them), then switching between the two branches (the switch, the last 100 messages
// the window shows, the whole branch the engine resumes from). Each under 50 ms.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "core/history/history_store.h"

namespace {

namespace fs = std::filesystem;
using quorvel::Json;
using quorvel::bench::median;
using quorvel::bench::timed_runs_ms;
using quorvel::history::HistoryStore;

constexpr int kMessages = 1'000;
constexpr double kGoalMs = 50;

void report(const char* label, const std::vector<double>& samples) {
  const double value = median(samples);
  std::printf("%-52s %8.3f ms (median of %zu, slowest %.3f)%s\n", label, value, samples.size(),
              samples.back(), samples.back() < kGoalMs ? "   goal met" : "   GOAL MISSED");
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-branch-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    auto store = HistoryStore::open(dir / "history.sqlite3");
    if (!store->available()) {
      std::fprintf(stderr, "unavailable: %s\n", store->unavailable_reason().c_str());
      return 1;
    }
    const auto id = store->create_conversation("m");
    for (int p = 0; p < kMessages; ++p) {
      const char* role = p % 2 == 0 ? "user" : "assistant";
      store->put_message(id, p, {{"role", role}, {"content", std::string(200, 'x') + std::to_string(p)}});
    }
    const Json answer = {{"role", "assistant"}, {"content", "另一个回答"}};
    // Each run branches at an earlier user message of the branch it left, so every cut is a fresh one.
    int at = kMessages - 100;
    report("branch: cut near the end, first message of the new branch", timed_runs_ms(50, [&] {
             store->cut_branch(id, at + 1);
             store->put_message(id, at + 1, answer);
             at -= 2;
           }));
    const auto versions = store->versions_of(id, store->all_messages(id).back().id);
    const auto long_branch_message = store->every_branch(id)[kMessages - 1].id;
    int turn = 0;
    report("switch: to the other branch and read its last 100", timed_runs_ms(50, [&] {
             store->switch_to(id, turn++ % 2 == 0 ? long_branch_message : versions.back());
             store->messages_before(id, INT64_MAX, 100);
           }));
    report("switch: to the other branch and read it whole", timed_runs_ms(50, [&] {
             store->switch_to(id, turn++ % 2 == 0 ? long_branch_message : versions.back());
             store->all_messages(id);
           }));
  }
  fs::remove_all(dir);
  return 0;
}
