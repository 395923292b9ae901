#include "core/mcp/login_shell_path.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/platform/process.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Profiles that wait on the network or a prompt must not hold up a server's start for long.
constexpr std::chrono::seconds kLoginShellLimit{3};
// A PATH is a few kilobytes at most; profile chatter beyond this is of no use.
constexpr std::size_t kShellOutputLimit = 256 * 1024;
// Profiles print greetings and notices; the PATH is what lies between the two marks.
constexpr std::string_view kMark = "__QUORVEL_LOGIN_PATH__";

bool is_executable_file(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

fs::path user_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && fs::path(shell).is_absolute() && is_executable_file(shell)) return shell;
  return "/bin/sh";
}

const std::optional<std::string>& cached_login_shell_path() {
  // Asked once: every later server start gets the answer at once, and a slow profile costs once.
  static const std::optional<std::string> path = login_shell_path_variable(user_shell(), kLoginShellLimit);
  return path;
}

}  // namespace

std::optional<std::string> login_shell_path_variable(const fs::path& shell, std::chrono::milliseconds limit) {
  ProcessRequest request;
  // printf and "$PATH" read the same in sh, bash, zsh, fish and the csh family.
  const std::string mark(kMark);
  request.argv = {shell.string(), "-l", "-c", "printf '%s%s%s' " + mark + " \"$PATH\" " + mark};
  request.timeout = limit;
  request.output_limit = kShellOutputLimit;
  ProcessResult result;
  try {
    result = run_process(request);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (result.timed_out) return std::nullopt;
  const std::size_t begin = result.out.find(kMark);
  if (begin == std::string::npos) return std::nullopt;
  const std::size_t start = begin + kMark.size();
  const std::size_t end = result.out.find(kMark, start);
  if (end == std::string::npos) return std::nullopt;
  return result.out.substr(start, end - start);
}

std::optional<fs::path> find_in_path_variable(const std::string& name, std::string_view path_variable) {
  while (true) {
    const std::size_t colon = path_variable.find(':');
    const fs::path directory(path_variable.substr(0, colon));
    // An empty or relative entry means the shell's own working directory, which is not ours.
    if (directory.is_absolute() && is_executable_file(directory / name)) return directory / name;
    if (colon == std::string_view::npos) return std::nullopt;
    path_variable.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_server_command(const std::string& command) {
  if (command.empty()) return std::nullopt;
  if (command.find('/') != std::string::npos) return fs::path(command);
  if (std::optional<fs::path> found = find_on_path(command)) return found;
  const std::optional<std::string>& login_path = cached_login_shell_path();
  if (!login_path) return std::nullopt;
  return find_in_path_variable(command, *login_path);
}

}  // namespace quorvel
