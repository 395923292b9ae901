// What custom Python plugins cost. Engine construction with only the built-in plugins (Python never
// starts), the first construction with one custom plugin file (the interpreter starts), later ones
// (the file is run anew each time), and one call into a Python tool through the engine's tool map:
// JSON arguments to keyword arguments, the GIL taken, the call, the result back as text.
// Peer: the same method called with the same keyword arguments inside Python (timeit), i.e. what
// the call costs a plugin that is Python all the way.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/agent_engine.h"
#include "pyhost/python_host.h"

namespace {

namespace fs = std::filesystem;
using quorvel::AgentEngine;
using quorvel::Json;
using Clock = std::chrono::steady_clock;

// Times engine construction without custom plugins, then with one Python plugin, and finally
// single calls into that plugin's tool. The order matters: the interpreter stays up once it is
// started, so the built-in-only runs come first and the cold start can be measured only once per
// process. The plugin and the peer script are written to a temporary directory that both sides
// read from. The peer runs in its own Python process and prints one number.
constexpr int kEngines = 200;
constexpr int kCalls = 200'000;

// BasePlugin is used without an import, so the loader has to provide the name when it runs the
// file. The echo method does almost nothing, which leaves the cost of crossing into Python as the
// main part of a call.
constexpr const char* kPluginSource = R"PY(
class Echo(BasePlugin):
    name = "Echo"
    description = "回显"

    def get_tools_definition(self):
        return [{"type": "function",
                 "function": {"name": "echo", "description": "重复文本",
                              "parameters": {"type": "object",
                                             "properties": {"text": {"type": "string"},
                                                            "times": {"type": "integer", "default": 1}},
                                             "required": ["text"]}}}]

    def get_tools_map(self):
        return {"echo": self.echo}

    def echo(self, text, times=1):
        return text * times
)PY";

// The 200000 here repeats kCalls and the five repeats match the rounds in main(); change them
// together. timeit returns seconds for a whole round, so best / calls * 1e9 is nanoseconds per
// call.
constexpr const char* kPeerScript = R"PY(
import timeit


class Echo:
    def echo(self, text, times=1):
        return text * times


echo = Echo().echo
arguments = {"text": "你好", "times": 3}
calls = 200000
best = min(timeit.repeat(lambda: echo(**arguments), number=calls, repeat=5))
print(best / calls * 1e9)
)PY";

std::unique_ptr<AgentEngine> make_engine(const std::vector<std::string>& custom_paths) {
  const auto options = quorvel::EngineOptions::with_plugins(
      quorvel::PluginEnvironment::standard(quorvel::python_plugin_file_loader()));
  return std::make_unique<AgentEngine>(quorvel::ModelEndpoint{"sk", "http://127.0.0.1:9/", "deepseek-chat"},
                                       quorvel::LogCallback{}, nullptr, custom_paths, options);
}

// Sorts its own copy and returns the upper middle value, index 100 of 200; the list must not be
// empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// Median microseconds of constructing an engine with these custom paths.
double engine_construction_us(const std::vector<std::string>& custom_paths) {
  std::vector<double> times;
  for (int i = 0; i < kEngines; ++i) {
    const auto start = Clock::now();
    const auto engine = make_engine(custom_paths);
    // The time is taken while the engine is still alive, so its destruction at the end of each
    // round is not counted.
    times.push_back(microseconds(Clock::now() - start));
  }
  return median(times);
}

// Returns all that the script writes to standard output, collected in chunks of up to 255
// characters. The pipe is closed and the process waited for on return.
std::string run_peer(const fs::path& script) {
  const std::string command = std::string(QUORVEL_BENCH_PYTHON) + " " + script.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::array<char, 256> buffer{};
  std::string out;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-pyhost-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path plugin = dir / "echo_plugin.py";
  std::ofstream(plugin) << kPluginSource;
  const fs::path peer = dir / "peer.py";
  std::ofstream(peer) << kPeerScript;

  const double builtin_only_us = engine_construction_us({});
  std::printf("python started by built-in-only engines: %s\n", quorvel::python_host_started() ? "yes" : "no");

  const auto cold_start = Clock::now();
  const auto first = make_engine({plugin.string()});
  const double first_custom_ms = microseconds(Clock::now() - cold_start) / 1000;
  if (first->all_tools_map().count("echo") == 0) throw std::runtime_error("the custom plugin did not load");
  const double custom_us = engine_construction_us({plugin.string()});

  std::printf("engine construction, built-in plugins only:        %9.1f us (median of %d)\n", builtin_only_us,
              kEngines);
  std::printf("engine construction, first with one custom plugin: %9.1f ms (starts the interpreter)\n",
              first_custom_ms);
  std::printf("engine construction, later with one custom plugin: %9.1f us (median of %d), +%.1f us\n",
              custom_us, kEngines, custom_us - builtin_only_us);

  // The map is a copy: the function must be taken from one that outlives the calls.
  const quorvel::ToolMap tools = first->all_tools_map();
  const quorvel::ToolFunction& echo = tools.at("echo");
  const Json arguments = {{"text", "你好"}, {"times", 3}};
  if (echo(arguments) != "你好你好你好") throw std::runtime_error("wrong echo result");
  double best_call_ns = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) echo(arguments);
    best_call_ns = std::min(best_call_ns, microseconds(Clock::now() - start) * 1000 / kCalls);
  }
  const double peer_ns = std::stod(run_peer(peer));
  std::printf("one call into a Python tool through the tool map: %9.0f ns (best of 5 x %d)\n", best_call_ns,
              kCalls);
  std::printf("peer, the same call inside Python (timeit):       %9.0f ns\n", peer_ns);
  std::printf("ratio ours / peer: %.1f (goal: at most 2)\n", best_call_ns / peer_ns);
  fs::remove_all(dir);
  return 0;
}
