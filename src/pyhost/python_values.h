#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quorvel::pyhost {

namespace py = pybind11;

// Conversions between Python values and ours. All of them need the GIL.

// UTF-8 text of a str; characters UTF-8 cannot carry (lone surrogates) become "?".
std::string to_utf8(py::handle text);
// str(value) as UTF-8 text.
std::string str_of(py::handle value);
py::str from_utf8(std::string_view text);

// JSON to Python: objects become dicts in member order, arrays lists, null None.
py::object to_python(const Json& value);
// Python to JSON: dicts (str keys only, insertion order kept), lists and tuples, str, int, float,
// bool and None. Anything else, or nesting too deep to be anything but a cycle, is a type error.
Json to_json(py::handle value);

}  // namespace quorvel::pyhost
