#include "python_error.h"

#include <array>
#include <utility>

#include "python_values.h"

namespace quorvel::pyhost {

namespace {

// str() of an exception may itself raise; the message must still come out.
std::string message_of(const py::error_already_set& error) {
  try {
    return str_of(error.value());
  } catch (const py::error_already_set&) {
    return "<" + error_class_name(error) + " 的 str() 出错>";
  }
}

ErrorKind kind_of(const py::error_already_set& error) {
  const std::array<std::pair<PyObject*, ErrorKind>, 5> first_group = {{
      {PyExc_TypeError, ErrorKind::kType},
      {PyExc_ValueError, ErrorKind::kValue},
      {PyExc_KeyError, ErrorKind::kKey},
      {PyExc_AttributeError, ErrorKind::kAttribute},
      {PyExc_OSError, ErrorKind::kOs},
  }};
  for (const auto& [python_class, kind] : first_group) {
    if (error.matches(python_class)) return kind;
  }
  return ErrorKind::kOther;
}

}  // namespace

std::string error_class_name(const py::error_already_set& error) {
  return to_utf8(py::str(error.type().attr("__name__")));
}

ToolError to_tool_error(const py::error_already_set& error) {
  return ToolError(kind_of(error), message_of(error), error_class_name(error));
}

std::string error_text(const py::error_already_set& error) {
  std::string text = message_of(error);
  return text.empty() ? error_class_name(error) : text;
}

}  // namespace quorvel::pyhost
