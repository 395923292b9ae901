#pragma once

// The host of custom plugin files written in Python. This header includes no Python header, so
// translation units that include Qt can include it.

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/plugins/plugin_loader.h"

namespace quorvel {

struct PythonHostOptions {
  // The class every plugin file receives as `BasePlugin` before its code runs.
  std::filesystem::path plugin_base_file = get_resource_path("plugins/plugin_base.py");
  // Where the interpreter's standard library lies; empty: found from Debian's python3. Read only by
  // the start of the interpreter, which happens once per process.
  std::optional<std::filesystem::path> python_home;
  // How long one file may take to load (its module code and its plugins' __init__); a file that
  // takes longer is reported and left out.
  std::chrono::milliseconds load_limit{10'000};
};

// The loader of custom plugin files to put into a PluginEnvironment. The embedded interpreter starts
// with the first file it loads, so a run without custom plugins never starts Python.
PluginFileLoader python_plugin_file_loader(PythonHostOptions options = {});

// Whether the embedded interpreter has been started in this process.
bool python_host_started();

}  // namespace quorvel
