#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "core/plugins/root_window.h"
#include "core/util/log.h"

namespace quorvel::pyhost {

namespace py = pybind11;

// The module "_quorvel_host" that ties the interpreter to the program: it receives what plugins
// print, keeps the plugin bases already loaded, and defines the main window handle plugins receive.
// Installed once, right after the interpreter starts, with the GIL held.
void install_host_module();

// The host module's dict from a plugin base file's path to its class.
py::dict plugin_base_cache();

// The log callback as plugin code sees it: log(message, level="INFO"), callable from any thread.
py::object python_log_function(LogCallback log);

// The main window handle as plugin code sees it: after(ms, func, *args) runs func(*args) through the
// window, show_info(title, text) shows an information box. None for an empty handle. Failures of
// posted functions are logged for `plugin_name`.
py::object python_root_window(RootWindowPtr window, LogCallback log, std::string plugin_name);

}  // namespace quorvel::pyhost
