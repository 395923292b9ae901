#include "core/plugins/builtin/code_plugin.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/permissions/tool_guard_plan.h"
#include "core/platform/process.h"
#include "core/plugins/builtin/captured_output.h"
#include "core/plugins/builtin/file_system.h"
#include "core/plugins/builtin/text_encoding.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/plugins/tool_error.h"
#include "core/util/python_repr.h"

namespace quorvel {

namespace {

// Longer time-outs than this cannot strike in practice; they mean "no limit".
constexpr double kLongestTimeoutSeconds = 3.0e9;

// A time-out as the model gave it: a whole or fractional number of seconds.
struct Timeout {
  // Empty means that the child may run without limit.
  std::optional<std::chrono::milliseconds> limit;
  std::string shown;  // as the result text repeats it
};

Timeout timeout_argument(const ToolArgs& args, const std::string& tool) {
  const Json& value = args.json("timeout");
  // Numbers written as text, such as "30", are refused too; nothing is converted here.
  if (value.is_boolean() || !value.is_number()) {
    throw ToolError::type(tool + "() argument 'timeout' must be int or float, not " +
                          python_type_name(value));
  }
  const double seconds = value.get<double>();
  Timeout timeout;
  // The result repeats the number in the form it was given: 30 stays "30" and 2.5 stays "2.5".
  timeout.shown = value.is_number_float() ? python_float_repr(seconds) : value.dump();
  if (seconds < kLongestTimeoutSeconds) {
    // Rounded to whole milliseconds, so 1.5 becomes 1500; zero and negative values become a limit
    // of 0. The bound above keeps the product far within the range of llround.
    timeout.limit = std::chrono::milliseconds(seconds <= 0 ? 0 : std::llround(seconds * 1000));
  }
  return timeout;
}

// The code of one execute_python call, in a file of its own that is gone when the object is.
class ScriptFile {
 public:
  ScriptFile(const std::filesystem::path& directory, const std::string& code)
      : path_((directory / "tmpXXXXXX.py").native()) {
    // mkstemps replaces the six X in `path_` in place and creates the file under that unique name,
    // so parallel calls do not collide. The 3 is the length of the ".py" suffix it must leave
    // alone.
    const int fd = ::mkstemps(path_.data(), 3);
    if (fd < 0) throw FileSystemError(errno, path_);
    // The destructor does not run for an object whose constructor throws, so the file has to be
    // removed here.
    try {
      write_code(fd, encode_text(code, "utf-8"));
    } catch (...) {
      ::unlink(path_.c_str());
      throw;
    }
  }
  ~ScriptFile() { ::unlink(path_.c_str()); }
  // A copy would delete the file a second time, while the other object may still need it.
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  void write_code(int fd, std::string_view bytes) const {
    int error = 0;
    // write() may take only part of the bytes, so the loop goes on with the rest. An interruption
    // by a signal is retried, and any other error ends the loop.
    while (!bytes.empty() && error == 0) {
      const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
      } else if (errno != EINTR) {
        error = errno;
      }
    }
    // The descriptor is closed after a failed write as well. An error of close() counts too, since
    // it can report a delayed write failure, but the first error is the one kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) throw FileSystemError(error, path_);
  }

  std::string path_;
};

// The text of one output: UTF-8, with "\r\n" and a lone "\r" as "\n".
std::string output_text(const std::string& bytes) {
  // One invalid sequence fails the whole call, even if the child itself succeeded.
  if (const std::optional<std::string> fault = utf8_decode_error(bytes)) throw ToolError::value(*fault);
  return with_universal_newlines(bytes);
}

std::string result_text(ProcessResult result, const Timeout& timeout) {
  if (result.timed_out) {
    // What the run printed before it was stopped is often what says why it hung. It may end in the
    // middle of a character.
    const auto shown = [](std::string bytes, bool cut) {
      return with_universal_newlines(without_invalid_utf8(captured_output(std::move(bytes), cut)));
    };
    const std::string out = shown(std::move(result.out), result.out_cut);
    const std::string err = shown(std::move(result.err), result.err_cut);
    std::string text = "❌ 执行超时（超过 " + timeout.shown + " 秒）";
    if (!out.empty()) text += "\n超时前的输出:\n" + out;
    if (!err.empty()) text += "\n超时前的错误输出:\n" + err;
    return text;
  }
  const std::string out = output_text(captured_output(std::move(result.out), result.out_cut));
  const std::string err = output_text(captured_output(std::move(result.err), result.err_cut));
  const int returncode = result.returncode();
  if (returncode != 0) return "❌ 执行失败 (退出码 " + std::to_string(returncode) + "):\n" + err;
  return out.empty() ? "✅ 执行成功（无输出）" : "✅ 执行成功:\n" + out;
}

std::string failure_text(const std::exception& error) {
  return std::string("❌ 执行出错: ") + error.what();
}

// The program runs kept from the program's own settings and history (see tool_guard_plan).
ProcessResult run_guarded(const std::vector<std::string>& argv, const std::filesystem::path& workspace,
                          const Timeout& timeout, const LogCallback& log) {
  const GuardedCommand command = guard_tool_command(argv, workspace, workspace);
  note_guard(command, log);
  ProcessRequest request{command.argv, workspace, timeout.limit};
  request.landlock = command.landlock;
  ProcessResult result = run_process(request);
  if (command.wrapped) restore_signal_status(result);
  return result;
}

std::string execute_python(const std::filesystem::path& workspace, const std::string& code,
                           const Timeout& timeout, const LogCallback& log) {
  try {
    const ScriptFile script(workspace, code);
    return result_text(run_guarded({python_interpreter().native(), script.path()}, workspace, timeout, log),
                       timeout);
  } catch (const std::exception& error) {
    return failure_text(error);
  }
}

std::string execute_shell(const std::filesystem::path& workspace, const std::string& command,
                          const Timeout& timeout, const LogCallback& log) {
  // The shell would get the command only up to the NUL: another command than the one that was asked
  // about.
  if (command.find('\0') != std::string::npos) return "❌ 执行出错: 命令中含有空字符 (NUL)，已拒绝执行";
  try {
    return result_text(run_guarded({"/bin/bash", "-c", command}, workspace, timeout, log), timeout);
  } catch (const std::exception& error) {
    return failure_text(error);
  }
}

}  // namespace

ToolSet CodePlugin::tools(ToolsFor purpose) {
  const std::filesystem::path workspace = workspace_for(purpose);
  ToolSet set;
  set.add({"execute_python",
           "执行Python代码并返回结果",
           {Param::string("code").describe("要执行的Python代码"),
            Param::integer("timeout").advertised(30).fallback(30).describe("超时时间（秒）")},
           [this, workspace](const ToolArgs& a) {
             return execute_python(workspace, a.text("code"), timeout_argument(a, "execute_python"), log);
           }},
          ToolEffect::changes());
  set.add({"execute_shell",
           "执行Shell命令（Windows: cmd, Linux/Mac: bash）",
           {Param::string("command").describe("要执行的命令"),
            Param::integer("timeout").advertised(30).fallback(30).describe("超时时间（秒）")},
           [this, workspace](const ToolArgs& a) {
             return execute_shell(workspace, a.text("command"), timeout_argument(a, "execute_shell"), log);
           }},
          ToolEffect::changes());
  return set;
}

}  // namespace quorvel
