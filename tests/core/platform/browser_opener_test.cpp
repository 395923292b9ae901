/*
 * Checks that an address reaches the desktop's opener program unchanged, that the call does not
 * wait for that program, and that the finished process is reaped. FakeOpener puts a script named
 * xdg-open first in PATH; script and test talk through files in a temporary directory. The test
 * waits for "arg", reads the pid, creates "release" to let the script end, and then watches the
 * pid disappear.
 */
#include "core/platform/browser_opener.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using testing::read_bytes;

using testing::eventually;
using testing::ScopedEnv;
using testing::TempDir;

constexpr auto kGenerous = std::chrono::seconds(60);

// Running, or ended but never reaped.
bool process_exists(pid_t pid) {
  // Signal 0 delivers nothing and only checks the pid. A zombie still has its pid, so this turns
  // false only once the process has been reaped.
  return ::kill(pid, 0) == 0;
}

// A stand-in opener that records its argument and its pid, then stays until the test lets it go,
// as xdg-open does while the browser it started runs.
class FakeOpener {
 public:
  // The pid is written first and "arg" appears by a rename, so once "arg" exists both files are
  // complete. printf '%s' keeps the "%20d" in a test address from being read as a format. /usr/bin
  // and /bin stay in PATH for mv and sleep.
  FakeOpener()
      : script_(dir_.write("bin/xdg-open",
                           "#!/bin/sh\n"
                           "echo $$ > '" +
                               (dir_.path() / "pid").string() +
                               "'\n"
                               "printf '%s' \"$1\" > '" +
                               (dir_.path() / "arg.tmp").string() +
                               "'\n"
                               "mv '" +
                               (dir_.path() / "arg.tmp").string() + "' '" + (dir_.path() / "arg").string() +
                               "'\n"
                               "while [ ! -e '" +
                               (dir_.path() / "release").string() + "' ]; do sleep 0.05; done\n")),
        path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    // The script needs its execute bit before it can be found and started through PATH.
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }

  bool received() const { return std::filesystem::exists(dir_.path() / "arg"); }
  std::string argument() const { return read_bytes(dir_.path() / "arg"); }
  pid_t pid() const { return static_cast<pid_t>(std::stol(read_bytes(dir_.path() / "pid"))); }
  void release() const { dir_.write("release", ""); }

 private:
  // The order of these members matters: the script and PATH are built from dir_, and on
  // destruction PATH is restored before the directory goes.
  TempDir dir_;
  std::filesystem::path script_;
  ScopedEnv path_;
};

TEST(OpenInDefaultBrowser, HandsAnyAddressToTheOpenerWithoutWaitingAndLeavesNoZombie) {
  for (const std::string url : {"https://example.org/a?b=1&c=%20d", "file:///tmp/plugin guide.md"}) {
    SCOPED_TRACE(url);
    const FakeOpener opener;
    open_in_default_browser(url);  // returns although the opener has not ended
    ASSERT_TRUE(eventually([&] { return opener.received(); }, kGenerous));
    EXPECT_EQ(opener.argument(), url);
    // Read before the release, while the script is still waiting in its loop.
    const pid_t pid = opener.pid();
    opener.release();
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); }, kGenerous))
        << "opener " << pid << " not reaped";
  }
}

TEST(OpenInDefaultBrowser, FailsWithAReadableMessageWithoutAnOpener) {
  // PATH names only an empty directory, so an xdg-open installed on the machine cannot be found.
  const TempDir empty;
  const ScopedEnv path("PATH", empty.path().string());
  try {
    open_in_default_browser("https://example.org");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "在 PATH 中找不到 xdg-open");
  }
}

}  // namespace
}  // namespace quorvel
