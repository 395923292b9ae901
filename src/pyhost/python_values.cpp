#include "python_values.h"

#include "core/plugins/tool_error.h"

namespace quorvel::pyhost {

namespace {

// Deeper than any tool definition; a self-containing list would otherwise recurse until the stack ends.
constexpr int kMaxDepth = 200;

std::string type_name(py::handle value) {
  return to_utf8(py::str(py::type::handle_of(value).attr("__name__")));
}

Json integer_to_json(py::handle value) {
  int overflow = 0;
  const long long signed_value = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0) {
    if (signed_value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return signed_value;
  }
  if (overflow > 0) {
    const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value.ptr());
    if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr)) {
      return unsigned_value;
    }
    PyErr_Clear();
  }
  throw ToolError(ErrorKind::kValue, "整数 " + str_of(value) + " 超出 JSON 可表示的范围");
}

Json to_json_at(py::handle value, int depth) {
  if (depth > kMaxDepth) throw ToolError::value("值的嵌套过深，可能存在循环引用");
  if (value.is_none()) return nullptr;
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (PyLong_Check(value.ptr())) return integer_to_json(value);
  if (PyFloat_Check(value.ptr())) return PyFloat_AsDouble(value.ptr());
  if (PyUnicode_Check(value.ptr())) return to_utf8(value);
  if (PyDict_Check(value.ptr())) {
    Json object = Json::object();
    for (const auto& [key, member] : py::reinterpret_borrow<py::dict>(value)) {
      if (!PyUnicode_Check(key.ptr())) {
        throw ToolError::type("字典的键必须是文本，而不是 " + type_name(key) + ": " + str_of(key));
      }
      object[to_utf8(key)] = to_json_at(member, depth + 1);
    }
    return object;
  }
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    Json array = Json::array();
    for (const py::handle item : value) array.push_back(to_json_at(item, depth + 1));
    return array;
  }
  throw ToolError::type("Object of type " + type_name(value) + " is not JSON serializable");
}

}  // namespace

std::string to_utf8(py::handle text) {
  // The text's own UTF-8 form, kept in the object, when it has one; a lone surrogate has none.
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size); utf8 != nullptr)
    return std::string(utf8, static_cast<std::size_t>(size));
  PyErr_Clear();
  PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "replace");
  if (encoded == nullptr) throw py::error_already_set();
  const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
  return std::string(bytes);
}

std::string str_of(py::handle value) {
  return to_utf8(py::str(value));
}

py::str from_utf8(std::string_view text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::object to_python(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(value.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(value.get<long long>());
    case Json::value_t::number_unsigned:
      return py::int_(value.get<unsigned long long>());
    case Json::value_t::number_float:
      return py::float_(value.get<double>());
    case Json::value_t::string:
      return from_utf8(value.get_ref<const std::string&>());
    case Json::value_t::binary:
      return py::bytes(std::string(value.get_binary().begin(), value.get_binary().end()));
    case Json::value_t::array: {
      py::list list;
      for (const Json& item : value) list.append(to_python(item));
      return list;
    }
    case Json::value_t::object: {
      py::dict dict;
      for (const auto& [key, member] : value.items()) dict[from_utf8(key)] = to_python(member);
      return dict;
    }
  }
  return py::none();
}

Json to_json(py::handle value) {
  return to_json_at(value, 0);
}

}  // namespace quorvel::pyhost
