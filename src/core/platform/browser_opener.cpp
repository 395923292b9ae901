#include "core/platform/browser_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/platform/process.h"
#include "core/platform/spawn_setup.h"

extern char** environ;

namespace quorvel {

namespace {

constexpr const char* kOpener = "xdg-open";

// xdg-open may stay until the browser it started ends, so the wait for it runs on a thread of its
// own instead of the caller's.
void reap_in_background(pid_t child) {
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void open_in_default_browser(const std::string& url) {
  const std::optional<std::filesystem::path> opener = find_on_path(kOpener);
  if (!opener) throw std::runtime_error(std::string("在 PATH 中找不到 ") + kOpener);

  const std::string program = opener->string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  SpawnFileActions actions;
  // The browser must not read the terminal of a console front end.
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  if (const int error = ::posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv.data(), environ);
      error != 0) {
    throw std::runtime_error("无法启动 " + program + ": " + std::strerror(error));
  }
  reap_in_background(child);
}

}  // namespace quorvel
