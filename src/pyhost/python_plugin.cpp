#include "python_plugin.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "core/plugins/tool_error.h"
#include "core/util/python_repr.h"
#include "core/util/utf8.h"
#include "host_module.h"
#include "printed_output.h"
#include "py_handle.h"
#include "python_error.h"
#include "python_values.h"

namespace quorvel::pyhost {

namespace {

std::string type_name(py::handle value) {
  return str_of(py::type::handle_of(value).attr("__name__"));
}

// A member can exist and still raise when read, as a property may; that counts as not callable, so
// the constructor does not fail over it.
bool has_callable(const py::object& instance, const char* member) {
  if (!py::hasattr(instance, member)) return false;
  try {
    return PyCallable_Check(instance.attr(member).ptr()) != 0;
  } catch (const py::error_already_set&) {
    return false;
  }
}

// Works on the converted Json, so lists and tuples look alike here. Positions in messages count
// from 1: a bad definitions[0] is reported as item 1.
void check_definitions(const Json& definitions) {
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const Json& definition = definitions[i];
    const std::string position = "get_tools_definition() 的第 " + std::to_string(i + 1) + " 项";
    if (!definition.is_object())
      throw ToolError::type(position + "应为字典，实际为 " + python_type_name(definition));
    const auto function = definition.find("function");
    if (function == definition.end() || !function->is_object() || !function->contains("name") ||
        !(*function)["name"].is_string()) {
      throw ToolError::type(position + "缺少文本形式的 function.name");
    }
  }
}

// The interned names of one tool's keywords, each made once: calls name the same few parameters,
// and Python matches an interned name to its parameter by identity. The tuple of the last call's
// names is kept too, as calls of a tool mostly pass the same arguments in the same order. Used with
// the GIL held.
class KeywordNames {
 public:
  KeywordNames() = default;
  KeywordNames(const KeywordNames&) = delete;
  KeywordNames& operator=(const KeywordNames&) = delete;
  ~KeywordNames() {
    py::gil_scoped_acquire gil;
    last_tuple_ = py::object();
    names_.clear();
  }

  // The names of the object's members in order, as a new reference to a tuple; null when one is not
  // valid UTF-8, which could decode to the same name as another: those go through a dict, where the
  // last one wins.
  PyObject* tuple_for(const Json& arguments) {
    if (last_tuple_ && same_keys(arguments)) return py::object(last_tuple_).release().ptr();
    py::tuple made(static_cast<py::ssize_t>(arguments.size()));
    std::vector<std::string> keys;
    keys.reserve(arguments.size());
    py::ssize_t index = 0;
    for (auto member = arguments.begin(); member != arguments.end(); ++member) {
      PyObject* name_object = name(member.key());
      if (name_object == nullptr) return nullptr;
      PyTuple_SET_ITEM(made.ptr(), index++, name_object);
      keys.push_back(member.key());
    }
    last_keys_ = std::move(keys);
    last_tuple_ = made;
    return made.release().ptr();
  }

 private:
  bool same_keys(const Json& arguments) const {
    if (arguments.size() != last_keys_.size()) return false;
    std::size_t index = 0;
    for (auto member = arguments.begin(); member != arguments.end(); ++member) {
      if (member.key() != last_keys_[index++]) return false;
    }
    return true;
  }

  // A new reference to the interned name; null for a name that is not valid UTF-8.
  PyObject* name(const std::string& key) {
    for (const auto& [text, interned] : names_) {
      if (text == key) return py::object(interned).release().ptr();
    }
    if (!utf8::is_valid(key)) return nullptr;
    PyObject* made = PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "strict");
    if (made == nullptr) throw py::error_already_set();
    PyUnicode_InternInPlace(&made);
    // Names a model makes up are not kept past a tool's usual few.
    if (names_.size() < kKept) names_.emplace_back(key, py::reinterpret_borrow<py::object>(made));
    return made;
  }

  static constexpr std::size_t kKept = 32;
  std::vector<std::pair<std::string, py::object>> names_;
  std::vector<std::string> last_keys_;
  py::object last_tuple_;
};

// The arguments as the keywords of a vectorcall, without a dict: the values in their slots, one
// slot before them that the callee may borrow for a bound method's self, and the tuple of names.
// Holds a reference to each value; a tool's few arguments need no allocation for their slots.
class Keywords {
 public:
  Keywords(std::size_t count, PyObject* names) : names_(py::reinterpret_steal<py::tuple>(names)) {
    if (count + 1 > few_.size()) many_.assign(count + 1, nullptr);
    slots_ = many_.empty() ? few_.data() : many_.data();
    count_ = count;
  }
  Keywords(const Keywords&) = delete;
  Keywords& operator=(const Keywords&) = delete;
  ~Keywords() {
    for (std::size_t i = 1; i <= count_; ++i) Py_XDECREF(slots_[i]);
  }

  // Takes the reference to `value`.
  void set(std::size_t index, py::object value) { slots_[index + 1] = value.release().ptr(); }

  PyObject* call(const py::object& function) {
    return PyObject_Vectorcall(function.ptr(), slots_ + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, names_.ptr());
  }

 private:
  std::array<PyObject*, 9> few_{};
  std::vector<PyObject*> many_;
  PyObject** slots_ = nullptr;
  std::size_t count_ = 0;
  py::tuple names_;
};

PyObject* call_with(const py::object& function, const Json& arguments, KeywordNames& names) {
  if (arguments.is_object()) {
    if (PyObject* tuple = names.tuple_for(arguments)) {
      Keywords keywords(arguments.size(), tuple);
      std::size_t index = 0;
      for (auto member = arguments.begin(); member != arguments.end(); ++member)
        keywords.set(index++, to_python(member.value()));
      return keywords.call(function);
    }
  }
  const py::object dict = to_python(arguments);
  if (!PyDict_Check(dict.ptr())) throw ToolError::type("工具参数必须是对象，而不是 " + type_name(dict));
  return PyObject_Call(function.ptr(), py::tuple().ptr(), dict.ptr());
}

ToolFunction python_tool(SharedPyObject function, LogCallback log) {
  return [function = std::move(function), log = std::move(log),
          names = std::make_shared<KeywordNames>()](const Json& arguments) -> Json {
    py::gil_scoped_acquire gil;
    const PrintedOutputScope printed(log);
    try {
      PyObject* result = call_with(function->get(), arguments, *names);
      if (result == nullptr) throw py::error_already_set();
      const auto value = py::reinterpret_steal<py::object>(result);
      return PyUnicode_Check(value.ptr()) != 0 ? to_utf8(value) : str_of(value);
    } catch (const py::error_already_set& error) {
      throw to_tool_error(error);
    }
  };
}

}  // namespace

void call_on_load(const py::object& instance, const LogCallback& log_callback) {
  instance.attr("on_load")(python_log_function(log_callback));
}

PythonPlugin::PythonPlugin(py::object instance, std::string display_name, std::filesystem::path origin,
                           LogCallback log_callback)
    : instance_(std::move(instance)), name_(std::move(display_name)), origin_(std::move(origin)) {
  // `log` belongs to the base class, so it cannot stand in the initializer list.
  log = std::move(log_callback);
  // Looked up once under the caller's GIL, so provides_set_root_window can answer later without
  // entering Python.
  has_set_root_window_ = has_callable(instance_, "set_root_window");
}

PythonPlugin::~PythonPlugin() {
  py::gil_scoped_acquire gil;
  // The member itself is destroyed after this body, when `gil` is already released, so the
  // reference has to be dropped here.
  instance_ = py::object();
}

std::string PythonPlugin::description() const {
  py::gil_scoped_acquire gil;
  const PrintedOutputScope printed(log);
  try {
    return str_of(instance_.attr("description"));
  } catch (const py::error_already_set& error) {
    throw to_tool_error(error);
  }
}

Json PythonPlugin::get_tools_definition() {
  py::gil_scoped_acquire gil;
  const PrintedOutputScope printed(log);
  try {
    const py::object definitions = instance_.attr("get_tools_definition")();
    // Checked before the conversion, because to_json would also accept a dict or a str.
    if (!PyList_Check(definitions.ptr()) && !PyTuple_Check(definitions.ptr())) {
      throw ToolError::type("get_tools_definition() 应返回列表，实际返回 " + type_name(definitions));
    }
    Json converted = to_json(definitions);
    check_definitions(converted);
    return converted;
  } catch (const py::error_already_set& error) {
    throw to_tool_error(error);
  }
}

ToolMap PythonPlugin::get_tools_map() {
  py::gil_scoped_acquire gil;
  const PrintedOutputScope printed(log);
  try {
    const py::object tools = instance_.attr("get_tools_map")();
    if (!PyDict_Check(tools.ptr())) {
      throw ToolError::type("get_tools_map() 应返回字典，实际返回 " + type_name(tools));
    }
    ToolMap map;
    for (const auto& [key, function] : py::reinterpret_borrow<py::dict>(tools)) {
      if (!PyUnicode_Check(key.ptr()))
        throw ToolError::type("get_tools_map() 的键应为文本，实际为 " + type_name(key));
      const std::string tool_name = to_utf8(key);
      if (PyCallable_Check(function.ptr()) == 0) {
        throw ToolError::type("get_tools_map() 中的工具 " + tool_name + " 不可调用: " + type_name(function));
      }
      // The tool gets the log as it is now; a later on_load replaces only the plugin's own.
      map[tool_name] = python_tool(share(py::reinterpret_borrow<py::object>(function)), log);
    }
    return map;
  } catch (const py::error_already_set& error) {
    throw to_tool_error(error);
  }
}

void PythonPlugin::on_load(LogCallback log_callback) {
  // Set before `printed` is built, so that the scope works on the new callback.
  log = std::move(log_callback);
  py::gil_scoped_acquire gil;
  const PrintedOutputScope printed(log);
  try {
    call_on_load(instance_, log);
  } catch (const py::error_already_set& error) {
    throw to_tool_error(error);
  }
}

void PythonPlugin::set_root_window(RootWindowPtr root_window) {
  py::gil_scoped_acquire gil;
  const PrintedOutputScope printed(log);
  try {
    instance_.attr("set_root_window")(python_root_window(std::move(root_window), log, name_));
  } catch (const py::error_already_set& error) {
    // The message is built from `error` while the GIL is still held.
    log_without_gil(
        log,
        "❌ 插件 " + name_ + " 的 set_root_window 出错: " + error_class_name(error) + ": " + error_text(error),
        level::kError);
  }
}

}  // namespace quorvel::pyhost
