#include "python_values.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/plugins/tool_error.h"

namespace quorvel::pyhost {

namespace {

// Deeper than any tool definition; a self-containing list would otherwise recurse until the stack ends.
constexpr int kMaxDepth = 200;

std::string type_name(py::handle value) {
  return to_utf8(py::str(py::type::handle_of(value).attr("__name__")));
}

// Tries signed, then unsigned 64 bits: 2^63 overflows the first and fits the second, while 2^64
// fits neither. Values below -2^63 go straight to the error.
Json integer_to_json(py::handle value) {
  int overflow = 0;
  const long long signed_value = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0) {
    // -1 is both a valid result and the error mark, so only a pending error tells them apart.
    if (signed_value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return signed_value;
  }
  if (overflow > 0) {
    const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value.ptr());
    if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr)) {
      return unsigned_value;
    }
    // The pending OverflowError must go before str_of calls into Python again.
    PyErr_Clear();
  }
  throw ToolError(ErrorKind::kValue, "整数 " + str_of(value) + " 超出 JSON 可表示的范围");
}

Json to_json_at(py::handle value, int depth) {
  // The outermost value has depth 0, so depth 200 still passes and 201 throws.
  if (depth > kMaxDepth) throw ToolError::value("值的嵌套过深，可能存在循环引用");
  if (value.is_none()) return nullptr;
  // Python's bool is a subclass of int; tested after PyLong_Check, True would become 1.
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
      // Keys that differ only in lone surrogates both turn into "?" there, and the later one wins.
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

// One character of valid UTF-8 at the start of `bytes` (the rules Python's strict decoder keeps: no
// overlong forms, no surrogates, nothing past U+10FFFF); its length 0 when there is none.
struct CodePoint {
  Py_UCS4 value = 0;
  std::size_t length = 0;
};

CodePoint code_point_at(const unsigned char* bytes, std::size_t available) {
  const unsigned lead = bytes[0];
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  Py_UCS4 value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07U;
  } else {
    return {};
  }
  if (available < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = bytes[i];
    if ((next & 0xC0U) != 0x80U) return {};
    value = (value << 6U) | (next & 0x3FU);
  }
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {};
  return {value, length};
}

// The str of valid UTF-8, made at its final size; null (no error set) for text that is not valid,
// which the library's decoder then mends. Its general decoder grows a buffer as it goes, which
// costs more than the whole of a short argument's call.
PyObject* decoded_if_valid(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  Py_ssize_t characters = 0;
  Py_UCS4 widest = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = code_point_at(bytes + at, text.size() - at);
    if (point.length == 0) return nullptr;
    widest = std::max(widest, point.value);
    ++characters;
    at += point.length;
  }
  PyObject* made = PyUnicode_New(characters, widest);
  if (made == nullptr) throw py::error_already_set();
  if (widest < 0x80) {
    std::memcpy(PyUnicode_DATA(made), text.data(), text.size());
    return made;
  }
  const int kind = PyUnicode_KIND(made);
  void* data = PyUnicode_DATA(made);
  Py_ssize_t index = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = code_point_at(bytes + at, text.size() - at);
    PyUnicode_WRITE(kind, data, index++, point.value);
    at += point.length;
  }
  return made;
}

// The UTF-8 form of a ready str's characters; nothing when one is a lone surrogate.
std::optional<std::string> utf8_of_characters(PyObject* text) {
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  // Written in place at the widest each character can take, then cut to what was written.
  std::string out(length * (kind == PyUnicode_1BYTE_KIND ? 2 : kind == PyUnicode_2BYTE_KIND ? 3 : 4), '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(i));
    if (c < 0x80) {
      *at++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *at++ = static_cast<unsigned char>(0xC0U | (c >> 6U));
      *at++ = static_cast<unsigned char>(0x80U | (c & 0x3FU));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    } else if (c < 0x10000) {
      *at++ = static_cast<unsigned char>(0xE0U | (c >> 12U));
      *at++ = static_cast<unsigned char>(0x80U | ((c >> 6U) & 0x3FU));
      *at++ = static_cast<unsigned char>(0x80U | (c & 0x3FU));
    } else {
      *at++ = static_cast<unsigned char>(0xF0U | (c >> 18U));
      *at++ = static_cast<unsigned char>(0x80U | ((c >> 12U) & 0x3FU));
      *at++ = static_cast<unsigned char>(0x80U | ((c >> 6U) & 0x3FU));
      *at++ = static_cast<unsigned char>(0x80U | (c & 0x3FU));
    }
  }
  out.resize(static_cast<std::size_t>(at - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace

std::string to_utf8(py::handle text) {
  PyObject* object = text.ptr();
  // Text outside ASCII keeps no UTF-8 form until asked for one, and making it costs an allocation
  // the object then carries: written here straight from the characters instead.
  if (PyUnicode_IS_READY(object) != 0 && PyUnicode_IS_ASCII(object) == 0) {
    if (std::optional<std::string> written = utf8_of_characters(object)) return std::move(*written);
  }
  // The text's own UTF-8 form, kept in the object, when it has one; a lone surrogate has none.
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size); utf8 != nullptr)
    return std::string(utf8, static_cast<std::size_t>(size));
  PyErr_Clear();
  PyObject* encoded = PyUnicode_AsEncodedString(object, "utf-8", "replace");
  if (encoded == nullptr) throw py::error_already_set();
  const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
  return std::string(bytes);
}

std::string str_of(py::handle value) {
  return to_utf8(py::str(value));
}

py::str from_utf8(std::string_view text) {
  if (PyObject* made = decoded_if_valid(text)) return py::reinterpret_steal<py::str>(made);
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
      // Kept apart from the signed case so that values above 2^63 - 1 stay positive.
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
  // Reached only by a type value outside the enumerators above.
  return py::none();
}

Json to_json(py::handle value) {
  return to_json_at(value, 0);
}

}  // namespace quorvel::pyhost
