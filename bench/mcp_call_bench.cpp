// MCP over stdio: the cost of one tools/call to server-everything's echo through McpClient, beside
// the reference TypeScript SDK's client calling the same server the same number of times in the same
// run; then the time McpHub takes to bring five servers up together, beside the slowest one alone.
//   mcp_call_bench [CALLS]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "core/mcp/login_shell_path.h"
#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_config_file.h"
#include "core/mcp/mcp_hub.h"
#include "core/util/cancellation.h"
#include "core/util/json.h"

namespace {

namespace fs = std::filesystem;
using quorvel::Json;
using quorvel::McpServerConfig;
using quorvel::bench::Clock;
using quorvel::bench::median;
using quorvel::bench::ms_since;

// Times echo calls through McpClient and through a Node.js script that reports its own figures as
// JSON, then compares starting servers alone with starting them together. Each call measurement
// connects first, makes untimed warm-up calls, then times every call on its own and the client's
// CPU over the whole loop. Each hub measurement builds a hub, waits until its servers are ready
// and destroys it, because the servers' CPU time can be read only after they have been reaped.
// Failures travel as exceptions to main(), which prints them and returns 1.
constexpr int kDefaultCalls = 2000;
constexpr int kWarmUpCalls = 200;
constexpr int kConnectRuns = 3;
constexpr std::chrono::seconds kConnectLimit{60};

const fs::path kServersDir = QUORVEL_MCP_SERVERS_DIR;
const fs::path kPeersDir = QUORVEL_BENCH_PEERS_DIR;
const fs::path kFakeServer = QUORVEL_MCP_FAKE_SERVER;

// Both Node.js servers and the peer script run on the program found here, so the two clients are
// compared on the same runtime for the server.
fs::path node_program() {
  const std::optional<fs::path> node = quorvel::find_server_command("node");
  if (!node) throw std::runtime_error("node not found");
  return *node;
}

McpServerConfig everything_server(const std::string& name) {
  McpServerConfig config;
  config.name = name;
  config.command = node_program().string();
  config.args = {
      (kServersDir / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string(), "stdio"};
  return config;
}

McpServerConfig filesystem_server(const std::string& name, const fs::path& root) {
  McpServerConfig config;
  config.name = name;
  config.command = node_program().string();
  config.args = {
      (kServersDir / "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js").string(),
      root.string()};
  return config;
}

// A server that waits before it answers initialize: what a slow start costs when nothing else does.
McpServerConfig slow_fake_server(const std::string& name, double delay_seconds) {
  McpServerConfig config;
  config.name = name;
  config.command = "/usr/bin/python3";
  config.args = {kFakeServer.string(), "--tools", "echo", "--start-delay", std::to_string(delay_seconds)};
  return config;
}

// User plus system time of this process over all its threads, so work done on threads other than
// the caller's is counted too. Servers are separate processes and stay out of it.
double process_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// One client's results, in the same units for both sides. The averages divide by the number of
// calls and the p99 is read by index, so call_us must hold at least one value and be in ascending
// order.
struct CallFigures {
  std::string name;
  double connect_ms = 0;
  std::vector<double> call_us;  // sorted
  double cpu_us = 0;            // the client's own process, the server not counted

  double median_us() const { return median(call_us); }
  double mean_us() const {
    return std::accumulate(call_us.begin(), call_us.end(), 0.0) / static_cast<double>(call_us.size());
  }
  double cpu_per_call_us() const { return cpu_us / static_cast<double>(call_us.size()); }
};

// One round trip, checked against the expected text, so an error answer cannot pass for a fast
// call. The number makes each message differ from the one before, which would expose an answer
// that belongs to an earlier call.
void echo(quorvel::McpClient& client, int i) {
  const std::string message = "你好，MCP " + std::to_string(i);
  const Json result = client.call_tool("echo", Json{{"message", message}});
  if (result["content"][0]["text"] != "Echo: " + message)
    throw std::runtime_error("unexpected answer: " + result.dump());
}

CallFigures measure_ours(int calls) {
  const McpServerConfig config = everything_server("everything");
  quorvel::McpClient client(config, quorvel::make_stdio_transport(config));
  CallFigures figures;
  figures.name = "McpClient";
  // The clock starts after the client and its transport are constructed, so connect_ms covers only
  // connect().
  const auto connect_started = Clock::now();
  client.connect(quorvel::CancellationToken(), kConnectLimit);
  figures.connect_ms = ms_since(connect_started);
  // The warm-up comes before the CPU reading below, so neither the wall times nor the CPU figure
  // include first-call costs.
  for (int i = 0; i < kWarmUpCalls; ++i) echo(client, i);
  const double cpu_started = process_cpu_us();
  for (int i = 0; i < calls; ++i) {
    const auto started = Clock::now();
    echo(client, i);
    figures.call_us.push_back(ms_since(started) * 1000);
  }
  // Read before the sort, which would otherwise be charged to the calls. The figure still includes
  // building and checking each message, as the wall times do.
  figures.cpu_us = process_cpu_us() - cpu_started;
  std::sort(figures.call_us.begin(), figures.call_us.end());
  return figures;
}

// Returns nothing when the script's output is not JSON or has no call times, and the benchmark
// goes on without a comparison. It throws only when node is not found, the pipe cannot be opened
// or a reported field is missing or of the wrong type.
std::optional<CallFigures> measure_peer(int calls) {
  // The paths are quoted because the shell splits the command at spaces. The script gets the
  // servers' directory, the number of timed calls and the number of warm-up calls, the same counts
  // as on our side.
  const std::string command = "'" + node_program().string() + "' '" +
                              (kPeersDir / "mcp_echo_calls.mjs").string() + "' '" + kServersDir.string() +
                              "' " + std::to_string(calls) + " " + std::to_string(kWarmUpCalls);
  // pclose as the deleter closes the pipe and waits for the script on each way out, exceptions
  // included.
  const std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
  if (!output) throw std::runtime_error("cannot start node");
  std::string text;
  char buffer[65536];
  // fread returns 0 at the end of the output, which ends the loop; a shorter last block is
  // appended with its true length.
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, output.get()))
    text.append(buffer, read);
  // The false turns parse errors into a discarded value instead of an exception, so empty or
  // broken output is handled by the check below.
  const Json report = Json::parse(text, nullptr, false);
  if (report.is_discarded() || !report.contains("call_us")) return std::nullopt;
  CallFigures figures;
  figures.name = report["peer"].get<std::string>() + " Client, Node.js " + report["node"].get<std::string>();
  figures.connect_ms = report["connect_ms"].get<double>();
  figures.cpu_us = report["cpu_us"].get<double>();
  figures.call_us = report["call_us"].get<std::vector<double>>();
  return figures;
}

void print_calls(const CallFigures& figures) {
  // The p99 is the element at 99 % of the count: for 2,000 calls index 1980, with 19 slower calls
  // above it. The integer division keeps the index below the size for any non-empty list.
  std::printf(
      "  %-48s connect %6.0f ms | per call: median %6.1f us, mean %6.1f us, p99 %7.1f us | CPU %6.1f us\n",
      figures.name.c_str(), figures.connect_ms, figures.median_us(), figures.mean_us(),
      figures.call_us[figures.call_us.size() * 99 / 100], figures.cpu_per_call_us());
}

struct StartFigures {
  double ready_ms = 0;        // from the hub's construction until every server is ready
  double servers_cpu_ms = 0;  // the server processes' CPU time, start to shutdown
};

// The system adds a child's time to this total only once the child has ended and been waited for.
// A difference of two readings therefore covers just the children reaped in between.
double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Starts all the given servers through one new hub and throws unless every one becomes ready, so a
// server that failed quickly cannot improve the figure.
StartFigures hub_start(const std::vector<McpServerConfig>& servers) {
  StartFigures figures;
  const double cpu_before = children_cpu_ms();
  {
    const auto started = Clock::now();
    // The clock starts before the hub exists because the servers' start counts from its
    // construction. The callback discards what it is given.
    quorvel::McpHub hub(quorvel::McpConfig{servers, {}}, [](const std::string&, const std::string&) {});
    if (!hub.wait_until_started(kConnectLimit, quorvel::CancellationToken())) {
      throw std::runtime_error("servers still starting");
    }
    figures.ready_ms = ms_since(started);
    // A start can also end in failure, so the end of the wait alone does not prove readiness. The
    // error carries the server's reason and the tail of its log.
    for (const quorvel::McpServerStatus& status : hub.statuses()) {
      if (status.state != quorvel::McpServerState::kReady) {
        throw std::runtime_error(status.name + " did not start: " + status.reason + "\n" + status.log_tail);
      }
    }
  }
  // The hub has shut its servers down and reaped them, so their time is counted now.
  figures.servers_cpu_ms = children_cpu_ms() - cpu_before;
  return figures;
}

// Each median is taken on its own, so the two figures may come from different runs.
StartFigures median_hub_start(const std::vector<McpServerConfig>& servers) {
  std::vector<double> ready;
  std::vector<double> cpu;
  for (int run = 0; run < kConnectRuns; ++run) {
    const StartFigures figures = hub_start(servers);
    ready.push_back(figures.ready_ms);
    cpu.push_back(figures.servers_cpu_ms);
  }
  return {median(ready), median(cpu)};
}

void measure_parallel_start(const std::string& title, const std::vector<McpServerConfig>& servers) {
  std::printf("%s\n", title.c_str());
  double slowest = 0;
  std::string slowest_name;
  for (const McpServerConfig& server : servers) {
    // Even a single server goes through a hub, so both sides of the ratio carry the same hub
    // overhead.
    const StartFigures alone = median_hub_start({server});
    std::printf("  %-14s alone: %7.0f ms (its CPU: %5.0f ms)\n", server.name.c_str(), alone.ready_ms,
                alone.servers_cpu_ms);
    if (alone.ready_ms > slowest) {
      slowest = alone.ready_ms;
      slowest_name = server.name;
    }
  }
  // If the slowest server alone takes 1,000 ms and all of them together 1,150 ms, the line shows
  // 1.15x, within the goal.
  const StartFigures together = median_hub_start(servers);
  std::printf("  all %zu together: %7.0f ms = %.2fx the slowest alone (%s) (goal: at most 1.20x)\n",
              servers.size(), together.ready_ms, together.ready_ms / slowest, slowest_name.c_str());
  // Servers that start on the CPU cannot come up faster than the cores run them all.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  // Dividing the total by the cores gives a lower bound: 2,000 ms of CPU on 4 cores needs at least
  // 500 ms, however well the hub runs things in parallel. The core count is at least 1, since the
  // library may report 0 when it does not know.
  std::printf("  the servers' CPU together: %.0f ms, at least %.0f ms on %u cores\n", together.servers_cpu_ms,
              together.servers_cpu_ms / cores, cores);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (!fs::exists(kServersDir / "node_modules/@modelcontextprotocol/server-everything/package.json")) {
      std::puts("MCP servers not installed: run `npm ci` in tests/fixtures/mcp/servers (bench/run.sh does)");
      return 1;
    }
    const int calls = argc > 1 ? std::stoi(argv[1]) : kDefaultCalls;

    std::printf("tools/call of server-everything's echo over stdio, %d calls after %d untimed:\n", calls,
                kWarmUpCalls);
    const CallFigures ours = measure_ours(calls);
    print_calls(ours);
    const std::optional<CallFigures> peer = measure_peer(calls);
    if (peer) {
      print_calls(*peer);
      std::printf(
          "ours/peer: %.2fx median wall clock, %.2fx mean, %.2fx client CPU per call (goal: at most 0.5x)\n",
          ours.median_us() / peer->median_us(), ours.mean_us() / peer->mean_us(),
          ours.cpu_per_call_us() / peer->cpu_per_call_us());
    } else {
      std::puts("  the SDK peer gave no figures");
    }
    std::puts("");

    const fs::path root = fs::temp_directory_path();
    measure_parallel_start("Five real servers started by McpHub (median of 3 runs each):",
                           {everything_server("everything-1"), everything_server("everything-2"),
                            everything_server("everything-3"), filesystem_server("filesystem-1", root),
                            filesystem_server("filesystem-2", root)});
    std::puts("");
    measure_parallel_start(
        "Five servers that each wait 1 s before answering initialize (median of 3 runs each):",
        {slow_fake_server("slow-1", 1.0), slow_fake_server("slow-2", 1.0), slow_fake_server("slow-3", 1.0),
         slow_fake_server("slow-4", 1.0), slow_fake_server("slow-5", 1.0)});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mcp_call_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
