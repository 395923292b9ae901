#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "core/plugins/tool_error.h"

namespace quorvel::pyhost {

namespace py = pybind11;

// All of these need the GIL.

// The class of a Python exception picks the engine's group: TypeError, ValueError, KeyError,
// AttributeError, OSError and their subclasses are the first; any other keeps its class name as kind.
ToolError to_tool_error(const py::error_already_set& error);

// The class name of the exception, e.g. "RuntimeError".
std::string error_class_name(const py::error_already_set& error);

// str() of the exception, as Python shows it; the class name when that is empty (sys.exit()), so a
// log line never ends in nothing.
std::string error_text(const py::error_already_set& error);

}  // namespace quorvel::pyhost
