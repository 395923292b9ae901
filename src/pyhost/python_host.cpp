#include "python_host.h"

#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/platform/unique_fd.h"
#include "core/util/python_repr.h"
#include "host_module.h"
#include "printed_output.h"
#include "python_error.h"
#include "python_plugin.h"
#include "python_runtime.h"
#include "python_values.h"

namespace quorvel {

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

using pyhost::log_without_gil;

// Under this name the plugin base is importable too, so `from plugin_base import BasePlugin` in a
// plugin file gives the very class the host injects, not a copy lying beside the file.
constexpr const char* kBaseModuleName = "plugin_base";

// The bytes of a plugin source file. Opening never waits and anything but a regular file is
// refused: a named pipe called "x.py" would otherwise hold the start-up for good.
py::bytes read_source(const fs::path& path, const py::str& file) {
  const auto raise_os_error = [&file](int error) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file.ptr());
    throw py::error_already_set();
  };
  const UniqueFd source(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source.is_open()) raise_os_error(errno);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) raise_os_error(errno);
  if (S_ISDIR(info.st_mode)) raise_os_error(EISDIR);
  if (!S_ISREG(info.st_mode))
    throw std::runtime_error(python_quote(path.string()) + " is not a regular file");
  std::string bytes;
  char chunk[1 << 16];
  while (true) {
    const ssize_t got = ::read(source.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_os_error(errno);
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return py::bytes(bytes);
}

// Runs a Python source file in `module`, always from the text on disk.
void run_file(const py::object& module, const fs::path& path, const py::str& file) {
  const py::module_ builtins = py::module_::import("builtins");
  const py::object code =
      builtins.attr("compile")(read_source(path, file), file, "exec", py::arg("dont_inherit") = true);
  builtins.attr("exec")(code, module.attr("__dict__"));
}

// The class `BasePlugin` of the plugin base file, loaded once per file and run.
py::object plugin_base_class(const fs::path& base_file) {
  const py::dict cache = pyhost::plugin_base_cache();
  const py::str key = pyhost::from_utf8(base_file.string());
  if (cache.contains(key)) return cache[key];
  const py::module_ util = py::module_::import("importlib.util");
  const py::object spec = util.attr("spec_from_file_location")(kBaseModuleName, key);
  if (spec.is_none()) throw std::runtime_error("no module spec for " + base_file.string());
  const py::object module = util.attr("module_from_spec")(spec);
  run_file(module, base_file, key);
  const py::object base = module.attr("BasePlugin");
  cache[key] = base;
  const py::object modules = py::module_::import("sys").attr("modules");
  if (!modules.contains(kBaseModuleName)) modules[kBaseModuleName] = module;
  return base;
}

void put_first_on_search_path(const fs::path& directory) {
  py::list search_path = py::module_::import("sys").attr("path");
  const py::str text = pyhost::from_utf8(directory.string());
  if (!search_path.contains(text)) search_path.insert(0, text);
}

bool is_skipped_class_error(const py::error_already_set& error) {
  return error.matches(PyExc_TypeError) || error.matches(PyExc_AttributeError);
}

// The loading of one plugin file; every member runs with the GIL held.
class PluginFileLoad {
 public:
  PluginFileLoad(const fs::path& plugin_file, const LogCallback& log, PluginList& plugins,
                 const PythonHostOptions& options)
      : file_(plugin_file),
        file_text_(plugin_file.string()),
        log_(log),
        plugins_(plugins),
        options_(options) {}

  void run(const std::optional<fs::path>& base_path) {
    const py::str file = pyhost::from_utf8(file_text_);
    const py::module_ util = py::module_::import("importlib.util");
    const py::object spec =
        util.attr("spec_from_file_location")(pyhost::from_utf8(file_.stem().string()), file);
    if (spec.is_none() || spec.attr("loader").is_none()) {
      emit("⚠️ 无法创建模块规范: " + file_text_, level::kWarning);
      return;
    }
    const py::object module = util.attr("module_from_spec")(spec);
    if (base_path) put_first_on_search_path(*base_path);
    std::optional<py::object> base;
    try {
      base = plugin_base_class(options_.plugin_base_file);
      module.attr("BasePlugin") = *base;
    } catch (const std::exception&) {
      emit("⚠️ 无法导入 BasePlugin，插件 " + file_text_ + " 可能无法正常工作", level::kWarning);
      base.reset();
    }
    run_file(module, file_, file);
    load_classes(py::reinterpret_borrow<py::dict>(module.attr("__dict__")), base);
  }

  void emit(const std::string& message, const char* level) const { log_without_gil(log_, message, level); }

 private:
  void load_classes(const py::dict& members, const std::optional<py::object>& base) {
    const py::list names = py::module_::import("builtins").attr("sorted")(members);
    for (const py::handle name : names) {
      const py::object member = members[name];
      if (PyType_Check(member.ptr()) == 0) continue;
      try {
        if (!base) throw std::runtime_error("name 'BasePlugin' is not defined");
        if (member.is(*base) || PyObject_IsSubclass(member.ptr(), base->ptr()) != 1) {
          if (PyErr_Occurred() != nullptr) throw py::error_already_set();
          continue;
        }
        load_class(member);
      } catch (const py::error_already_set& error) {
        // Abstract classes and classes that need constructor arguments are not plugins to load; the
        // line says why, since a plugin that vanished without one is hard to find.
        if (!is_skipped_class_error(error)) throw;
        emit("⚠️ 跳过插件类 " + pyhost::str_of(name) + " (来自 " + file_text_ +
                 "): " + pyhost::error_text(error),
             level::kWarning);
      }
    }
  }

  void load_class(const py::object& plugin_class) {
    const py::object instance = plugin_class();
    pyhost::call_on_load(instance, log_);
    std::string name = pyhost::str_of(instance.attr("name"));
    plugins_.push_back(std::make_shared<pyhost::PythonPlugin>(instance, name, file_, log_));
    emit("✅ 已加载自定义插件: " + name + " (来自 " + file_text_ + ")", level::kSuccess);
  }

  const fs::path& file_;
  const std::string file_text_;
  const LogCallback& log_;
  PluginList& plugins_;
  const PythonHostOptions& options_;
};

// What the thread loading one file and the caller waiting for it share. The caller may give up
// waiting; from then on the thread's plugins and log lines are dropped.
struct FileLoadState {
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
  bool abandoned = false;
  PluginList plugins;
  LogCallback log;
  unsigned long python_thread = 0;
};

void load_in_python(const PythonHostOptions& options, const fs::path& plugin_file, const LogCallback& log,
                    PluginList& plugins, const std::optional<fs::path>& base_path) {
  const std::string failed = "❌ 加载插件文件 " + plugin_file.string() + " 失败: ";
  const pyhost::PrintedOutputScope printed(log);
  PluginFileLoad load(plugin_file, log, plugins, options);
  try {
    load.run(base_path);
  } catch (const py::error_already_set& error) {
    load.emit(failed + pyhost::error_text(error), level::kError);
  } catch (const std::exception& error) {
    load.emit(failed + error.what(), level::kError);
  }
}

void load_python_plugin_file(const PythonHostOptions& options, const fs::path& plugin_file,
                             const LogCallback& log, PluginList& plugins,
                             const std::optional<fs::path>& base_path) {
  const std::string failed = "❌ 加载插件文件 " + plugin_file.string() + " 失败: ";
  try {
    pyhost::PythonRuntime::instance().ensure_started(options.python_home);
  } catch (const std::exception& error) {
    log_without_gil(log, failed + error.what(), level::kError);
    return;
  }
  // A plugin that blocks while it loads (in its module code or its __init__) must not hold the
  // start for good: the file is loaded on a thread of its own and given up after the limit.
  auto state = std::make_shared<FileLoadState>();
  state->log = log;
  const LogCallback gated = [state](const std::string& message, const std::string& level) {
    const std::lock_guard lock(state->mutex);
    if (!state->abandoned && state->log) state->log(message, level);
  };
  std::thread([state, gated, options, plugin_file, base_path] {
    {
      py::gil_scoped_acquire gil;
      state->python_thread = PyThread_get_thread_ident();
      PluginList loaded;
      load_in_python(options, plugin_file, gated, loaded, base_path);
      const std::lock_guard lock(state->mutex);
      if (!state->abandoned) state->plugins = std::move(loaded);
      // Abandoned: the plugins go here, while the GIL is held.
    }
    const std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finished_changed.notify_all();
  }).detach();

  std::unique_lock lock(state->mutex);
  if (state->finished_changed.wait_for(lock, options.load_limit, [&] { return state->finished; })) {
    for (PluginPtr& plugin : state->plugins) plugins.push_back(std::move(plugin));
    return;
  }
  state->abandoned = true;
  lock.unlock();
  log_without_gil(log,
                  failed + "超过 " + std::to_string(options.load_limit.count() / 1000) +
                      " 秒仍未完成（可能卡在模块代码或 __init__ 中），已跳过该插件",
                  level::kError);
  // Python code in a loop stops at the exception; a blocking call ends it when it returns.
  py::gil_scoped_acquire gil;
  if (state->python_thread != 0) {
    PyThreadState_SetAsyncExc(state->python_thread, PyExc_TimeoutError);
  }
}

}  // namespace

PluginFileLoader python_plugin_file_loader(PythonHostOptions options) {
  return [options = std::make_shared<const PythonHostOptions>(std::move(options))](
             const fs::path& plugin_file, const LogCallback& log_callback, PluginList& plugins_list,
             const std::optional<fs::path>& base_path) {
    load_python_plugin_file(*options, plugin_file, log_callback, plugins_list, base_path);
  };
}

bool python_host_started() {
  return pyhost::PythonRuntime::instance().started();
}

}  // namespace quorvel
