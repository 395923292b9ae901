// The engine's own cost per tool-loop iteration. A loopback server answers every request at once:
// ten times with a call of a trivial tool, then with a plain answer, so one turn runs eleven
// iterations. The same request bodies are then posted bare through HttpSession to the same server
// with the same replies; the difference is what the engine adds to each round trip.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/agent_engine.h"
#include "core/platform/http_session.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace {

using quorvel::Json;
using quorvel::testing::Reply;
using quorvel::testing::ScriptedChatServer;
using Clock = std::chrono::steady_clock;

constexpr int kToolIterations = 10;
constexpr int kIterationsPerTurn = kToolIterations + 1;
constexpr int kWarmupTurns = 5;
constexpr int kTurns = 100;

void enqueue_turn(ScriptedChatServer& server) {
  for (int i = 1; i <= kToolIterations; ++i) {
    server.enqueue(Reply::tool_calls(
        Json::array({quorvel::testing::tool_call("call_" + std::to_string(i), "echo", {{"text", "ping"}})})));
  }
  server.enqueue(Reply::text("完成"));
}

quorvel::ToolSet bench_tools() {
  quorvel::ToolSet tools;
  tools.add({"echo",
             "返回传入的文本",
             {quorvel::Param::string("text").describe("要返回的文本")},
             [](const quorvel::ToolArgs& args) { return Json(args.text("text")); }},
            quorvel::ToolEffect::reads());
  return tools;
}

// Wall clock and CPU time of the calling thread, on which the engine, the tool and curl all run.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = thread_cpu_seconds();

  static double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
};

struct TurnTime {
  double wall_us = 0;
  double cpu_us = 0;

  static TurnTime since(const Stopwatch& start) {
    return {std::chrono::duration<double, std::micro>(Clock::now() - start.wall).count(),
            (Stopwatch::thread_cpu_seconds() - start.cpu) * 1e6};
  }
};

// Microseconds per iteration of each turn.
struct TurnTimes {
  std::vector<double> wall_us;
  std::vector<double> cpu_us;

  void add(const TurnTime& turn) {
    wall_us.push_back(turn.wall_us / kIterationsPerTurn);
    cpu_us.push_back(turn.cpu_us / kIterationsPerTurn);
  }
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
};

class EngineBench {
 public:
  EngineBench() {
    dir_.write("plugins/bench_plugin.py", "");
    modules_["plugins.bench_plugin"] = {{quorvel::testing::plugin_member("BenchPlugin", [] {
      return std::make_shared<quorvel::testing::ToolsPlugin>("Bench Plugin", bench_tools());
    })}};
  }

  // One turn on a fresh engine, as a new conversation; construction is not timed.
  TurnTime run_turn(ScriptedChatServer& server) {
    quorvel::EngineOptions options;
    options.plugin_environment = {dir_.path() / "plugins", &modules_, {}};
    std::size_t log_lines = 0;
    quorvel::AgentEngine engine(
        {"bench-key", server.url(), "deepseek-chat"},
        [&log_lines](const std::string&, const std::string&) { ++log_lines; }, nullptr, {},
        std::move(options));
    if (engine.all_tools_map().count("echo") == 0) throw std::runtime_error("the bench plugin did not load");
    enqueue_turn(server);
    const Stopwatch started;
    const std::optional<std::string> answer = engine.process_message("请调用 echo 十次");
    const TurnTime elapsed = TurnTime::since(started);
    if (answer != "完成" || engine.chat_history().size() != 1 + 2 * kToolIterations + 1) {
      throw std::runtime_error("the turn did not run the scripted iterations");
    }
    return elapsed;
  }

 private:
  quorvel::testing::TempDir dir_;
  quorvel::ModuleRegistry modules_;
};

// The same bodies through a bare session per turn, as the engine has one session per engine.
TurnTime replay_turn(ScriptedChatServer& server, const std::vector<std::string>& bodies) {
  const std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                      {"Authorization", "Bearer bench-key"}};
  quorvel::HttpSession session(quorvel::RetryPolicy{}, std::chrono::seconds(10));
  const quorvel::CancellationToken never_cancelled;
  enqueue_turn(server);
  const Stopwatch started;
  for (const std::string& body : bodies) {
    const quorvel::HttpResponse response =
        session.post(server.url(), headers, body, std::chrono::seconds(60), never_cancelled);
    if (response.status != 200 || response.body.empty()) throw std::runtime_error("bare post failed");
  }
  return TurnTime::since(started);
}

}  // namespace

int main() {
  try {
    ScriptedChatServer server;
    EngineBench bench;
    for (int i = 0; i < kWarmupTurns; ++i) bench.run_turn(server);
    TurnTimes engine_times;
    for (int i = 0; i < kTurns; ++i) engine_times.add(bench.run_turn(server));

    std::vector<std::string> bodies;
    const std::vector<quorvel::testing::RecordedRequest> requests = server.requests();
    for (std::size_t i = requests.size() - kIterationsPerTurn; i < requests.size(); ++i) {
      bodies.push_back(requests[i].body);
    }
    for (int i = 0; i < kWarmupTurns; ++i) replay_turn(server, bodies);
    TurnTimes raw_times;
    for (int i = 0; i < kTurns; ++i) raw_times.add(replay_turn(server, bodies));

    std::size_t body_bytes = 0;
    for (const std::string& body : bodies) body_bytes += body.size();
    std::printf("turn: %d tool iterations and a final answer; request bodies %zu-%zu bytes, %zu in all\n",
                kToolIterations, bodies.front().size(), bodies.back().size(), body_bytes);
    const double engine_wall = TurnTimes::median(engine_times.wall_us);
    const double engine_cpu = TurnTimes::median(engine_times.cpu_us);
    const double raw_wall = TurnTimes::median(raw_times.wall_us);
    const double raw_cpu = TurnTimes::median(raw_times.cpu_us);
    std::printf(
        "medians of %d turns, microseconds per iteration: wall clock | CPU time of the calling thread\n",
        kTurns);
    std::printf("  AgentEngine::process_message: %.1f | %.1f\n", engine_wall, engine_cpu);
    std::printf("  bare HttpSession::post of the same bodies: %.1f | %.1f\n", raw_wall, raw_cpu);
    std::printf("  engine's own share: %.1f | %.1f\n", engine_wall - raw_wall, engine_cpu - raw_cpu);
    std::printf("engine / bare: %.2fx wall clock, %.2fx CPU (goal: at most 1.5x)\n", engine_wall / raw_wall,
                engine_cpu / raw_cpu);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "engine_iteration_bench failed: " << error.what() << std::endl;
    return 1;
  }
}
