#include "python_runtime.h"

#include <pybind11/embed.h>

#include <stdexcept>

#include "host_module.h"
#include "python_error.h"

namespace quorvel::pyhost {

namespace py = pybind11;

namespace {

constexpr const char* kStartFailed = "Python 解释器启动失败: ";

std::string status_text(const PyStatus& status) {
  std::string text = status.err_msg != nullptr ? status.err_msg : "未知原因";
  if (status.func != nullptr) text = std::string(status.func) + ": " + text;
  return text;
}

// Fills `config` for an interpreter that stays out of the program's way: Ctrl+C belongs to the
// program, and PYTHONHOME or PYTHONPATH meant for another Python (a pyenv one) must not leak in.
PyStatus configure(PyConfig& config, const std::optional<std::filesystem::path>& python_home) {
  PyConfig_InitPythonConfig(&config);
  config.install_signal_handlers = 0;
  config.parse_argv = 0;
  config.use_environment = 0;
  // Plugin files are read afresh at every load; cached bytecode beside them would only litter.
  config.write_bytecode = 0;
  config.safe_path = 1;
  // sys.executable is a real python3, so a plugin that starts Python does not start this program.
  PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, QUORVEL_PYTHON_EXECUTABLE);
  if (PyStatus_Exception(status) != 0) return status;
  status = PyConfig_SetBytesString(&config, &config.executable, QUORVEL_PYTHON_EXECUTABLE);
  if (PyStatus_Exception(status) != 0) return status;
  if (python_home) status = PyConfig_SetBytesString(&config, &config.home, python_home->c_str());
  return status;
}

// Runs with the GIL that the start left with this thread; returns why the host could not be set up.
std::optional<std::string> set_up_host() {
  try {
    install_host_module();
    return std::nullopt;
  } catch (const py::error_already_set& error) {
    return error_class_name(error) + ": " + error_text(error);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

PythonRuntime& PythonRuntime::instance() {
  static PythonRuntime runtime;
  return runtime;
}

void PythonRuntime::ensure_started(const std::optional<std::filesystem::path>& python_home) {
  const std::lock_guard lock(mutex_);
  if (started_) return;
  if (failure_) throw std::runtime_error(*failure_);

  PyConfig config;
  PyStatus status = configure(config, python_home);
  if (PyStatus_Exception(status) == 0) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status) != 0) {
    failure_ = kStartFailed + status_text(status);
    throw std::runtime_error(*failure_);
  }
  const std::optional<std::string> setup_failure = set_up_host();
  PyEval_SaveThread();
  if (setup_failure) {
    failure_ = kStartFailed + *setup_failure;
    throw std::runtime_error(*failure_);
  }
  started_ = true;
}

bool PythonRuntime::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace quorvel::pyhost
