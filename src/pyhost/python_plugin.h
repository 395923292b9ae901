#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>
#include <string>

#include "core/plugins/base_plugin.h"

namespace quorvel::pyhost {

namespace py = pybind11;

// A plugin object made by a plugin file, as the engine sees it. Every call takes the GIL; a Python
// exception leaves as a ToolError of the kind its class maps to.
class PythonPlugin : public BasePlugin {
 public:
  // `instance` has had on_load called already; `display_name` is its `name`, read once at load.
  // Needs the GIL.
  PythonPlugin(py::object instance, std::string display_name, std::filesystem::path origin,
               LogCallback log_callback);
  ~PythonPlugin() override;
  PythonPlugin(const PythonPlugin&) = delete;
  PythonPlugin& operator=(const PythonPlugin&) = delete;

  std::string name() const override { return name_; }
  std::string description() const override;
  // A list of definitions, each a dict holding a "function" dict with a str "name"; anything else
  // is a type error, since it would make every request to the model fail.
  Json get_tools_definition() override;
  // A dict from str tool names to callables; each becomes a tool function that calls it with the
  // model's arguments as keyword arguments and returns its result, str() of it when not a str.
  ToolMap get_tools_map() override;
  void on_load(LogCallback log_callback) override;

  bool provides_set_root_window() const override { return has_set_root_window_; }
  // A failure here only costs the plugin its window: it is logged, not raised.
  void set_root_window(RootWindowPtr root_window) override;

  bool is_custom() const override { return true; }
  std::string origin() const override { return origin_.string(); }

 private:
  py::object instance_;
  std::string name_;
  std::filesystem::path origin_;
  bool has_set_root_window_ = false;
};

// Calls the plugin object's own on_load with the log callback in its Python form. Needs the GIL.
void call_on_load(const py::object& instance, const LogCallback& log_callback);

}  // namespace quorvel::pyhost
