#include "printed_output.h"

#include <pybind11/pybind11.h>
#include <unistd.h>

#include <cstdio>

#include "core/util/terminal_text.h"

namespace quorvel::pyhost {

namespace py = pybind11;

namespace {

// The innermost open scope of this thread. Calls into Python run on the caller's thread, so what a
// call prints belongs to the scope its caller opened.
thread_local PrintedOutputScope* current_scope = nullptr;

constexpr const char* kPrintedPrefix = "💡 插件输出: ";

}  // namespace

void log_without_gil(const LogCallback& log, const std::string& message, const std::string& level) {
  if (!log) return;
  if (Py_IsInitialized() != 0 && PyGILState_Check() != 0) {
    py::gil_scoped_release released;
    log(message, level);
    return;
  }
  log(message, level);
}

PrintedOutputScope::PrintedOutputScope(const LogCallback& log) : log_(log), outer_(current_scope) {
  current_scope = this;
}

PrintedOutputScope::~PrintedOutputScope() {
  current_scope = outer_;
  if (!pending_.empty()) emit(pending_);
}

void PrintedOutputScope::write(const std::string& text) {
  if (current_scope == nullptr) {
    // What a plugin prints outside a call may hold what a page or a server sent it.
    const std::string shown = ::isatty(STDERR_FILENO) == 1 ? terminal_safe(text) : text;
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    return;
  }
  current_scope->append(text);
}

void PrintedOutputScope::append(const std::string& text) {
  pending_ += text;
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
    const std::string line = pending_.substr(start, end - start);
    start = end + 1;
    emit(line);
  }
  pending_.erase(0, start);
}

void PrintedOutputScope::emit(const std::string& line) const {
  log_without_gil(log_, kPrintedPrefix + line, level::kInfo);
}

}  // namespace quorvel::pyhost
