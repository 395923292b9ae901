// Runs the Python host in a process of its own and prints what happened, for tests that need a
// fresh process: whether the interpreter started, and what a failed start does.
//   pyhost_probe lazy <plugin file>        an engine without, then one with the custom plugin
//   pyhost_probe bad-home <plugin file>    the interpreter cannot find its library; loads twice

#include <iostream>
#include <string>

#include "core/engine/agent_engine.h"
#include "pyhost/python_host.h"

namespace {

using namespace quorvel;

void print_line(const std::string& message, const std::string& level) {
  std::cout << level << ": " << message << "\n";
}

std::size_t engine_plugins(const std::vector<std::string>& custom_paths, PythonHostOptions options) {
  const auto engine_options =
      EngineOptions::with_plugins({{}, nullptr, python_plugin_file_loader(std::move(options))});
  const AgentEngine engine({"sk", "http://127.0.0.1:9/", "deepseek-chat"}, print_line, nullptr, custom_paths,
                           engine_options);
  return engine.plugins().size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pyhost_probe lazy|bad-home <plugin file>\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::string plugin_file = argv[2];
  if (mode == "lazy") {
    engine_plugins({}, {});
    std::cout << "started without custom plugin: " << python_host_started() << "\n";
    const std::size_t plugins = engine_plugins({plugin_file}, {});
    std::cout << "plugins: " << plugins << "\n";
    std::cout << "started with custom plugin: " << python_host_started() << "\n";
    return 0;
  }
  if (mode == "bad-home") {
    PythonHostOptions options;
    options.python_home = "/nonexistent/python-home";
    for (int i = 0; i < 2; ++i) {
      const std::size_t plugins = engine_plugins({plugin_file}, options);
      std::cout << "plugins: " << plugins << "\n";
    }
    std::cout << "still running\n";
    return 0;
  }
  return 2;
}
