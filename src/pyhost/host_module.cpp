#include "host_module.h"

#include <pybind11/eval.h>

#include <memory>
#include <utility>

#include "printed_output.h"
#include "py_handle.h"
#include "python_error.h"
#include "python_values.h"

namespace quorvel::pyhost {

namespace {

constexpr const char* kModuleName = "_quorvel_host";

// sys.stdout of the interpreter. Written in Python so that print(), sys.stdout.write() and
// contextlib.redirect_stdout behave as plugin authors expect.
constexpr const char* kStdoutSource = R"PY(
import io
import sys
import _quorvel_host


class RunLogStdout(io.TextIOBase):
    @property
    def encoding(self):
        return "utf-8"

    def writable(self):
        return True

    def write(self, text):
        if not isinstance(text, str):
            raise TypeError(f"write() argument must be str, not {type(text).__name__}")
        _quorvel_host.write_output(text)
        return len(text)


sys.stdout = RunLogStdout()
)PY";

// A fork copies the whole program: its engine, its conversation store and its network session with
// the key. Plugins are refused os.fork() (subprocess still works: it starts a new program), and a
// child made some other way ends before it runs a line of Python.
constexpr const char* kForkSource = R"PY(
import os
import posix


def _refused_fork(*args, **kwargs):
    raise PermissionError("Quorvel 的插件不能使用 os.fork()（会复制整个程序）；请用 subprocess 启动新程序")


def _end_forked_child():
    os._exit(70)


for _name in ("fork", "forkpty"):
    for _module in (os, posix):
        if hasattr(_module, _name):
            setattr(_module, _name, _refused_fork)
os.register_at_fork(after_in_child=_end_forked_child)
)PY";

class PythonRootWindow {
 public:
  PythonRootWindow(RootWindowPtr window, LogCallback log, std::string plugin_name)
      : window_(std::move(window)), log_(std::move(log)), plugin_name_(std::move(plugin_name)) {}

  void after(int delay_ms, const py::object& function, const py::args& arguments) {
    auto posted = [function = share(function), arguments = share(arguments), log = log_,
                   name = plugin_name_] {
      py::gil_scoped_acquire gil;
      const PrintedOutputScope printed(log);
      try {
        function->get()(*arguments->get());
      } catch (const py::error_already_set& error) {
        log_without_gil(
            log, "❌ 插件 " + name + " 的界面回调出错: " + error_class_name(error) + ": " + error_text(error),
            level::kError);
      }
    };
    const py::gil_scoped_release released;
    window_->after(delay_ms, std::move(posted));
  }

  void show_info(const std::string& title, const std::string& text) {
    const py::gil_scoped_release released;
    window_->show_info(title, text);
  }

 private:
  RootWindowPtr window_;
  LogCallback log_;
  std::string plugin_name_;
};

}  // namespace

void install_host_module() {
  auto host = py::reinterpret_steal<py::module_>(PyModule_New(kModuleName));
  if (!host) throw py::error_already_set();
  host.def("write_output", [](const py::str& text) { PrintedOutputScope::write(to_utf8(text)); });
  host.attr("plugin_bases") = py::dict();
  py::class_<PythonRootWindow, std::shared_ptr<PythonRootWindow>>(host, "RootWindow")
      .def("after", &PythonRootWindow::after)
      .def("show_info", &PythonRootWindow::show_info, py::arg("title"), py::arg("text"));
  py::module_::import("sys").attr("modules")[kModuleName] = host;
  py::dict scope;
  scope["__name__"] = "_quorvel_host_stdout";
  py::exec(kStdoutSource, scope);
  py::dict fork_scope;
  fork_scope["__name__"] = "_quorvel_host_fork";
  py::exec(kForkSource, fork_scope);
}

py::dict plugin_base_cache() {
  return py::module_::import(kModuleName).attr("plugin_bases");
}

py::object python_log_function(LogCallback log) {
  return py::cpp_function(
      [log = std::move(log)](const py::object& message, const py::object& level) {
        log_without_gil(log, str_of(message), str_of(level));
      },
      py::name("log"), py::arg("message"), py::arg("level") = "INFO");
}

py::object python_root_window(RootWindowPtr window, LogCallback log, std::string plugin_name) {
  if (!window) return py::none();
  return py::cast(
      std::make_shared<PythonRootWindow>(std::move(window), std::move(log), std::move(plugin_name)));
}

}  // namespace quorvel::pyhost
