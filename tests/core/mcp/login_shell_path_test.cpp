#include "core/mcp/login_shell_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::ScopedEnv;
using testing::TempDir;

fs::path write_program(const TempDir& dir, const std::string& relative, const std::string& text) {
  const fs::path file = dir.write(relative, text);
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

// A login shell as far as this matters: it reads $HOME/.profile when started with -l, notes that it
// was asked, and runs the command with /bin/sh.
const char* const kFakeShell = R"(#!/bin/sh
[ "$1" = "-l" ] && [ -f "$HOME/.profile" ] && . "$HOME/.profile"
echo asked >> "$HOME/asked"
exec /bin/sh -c "$3"
)";

// What desktop users' profiles do: greet, wait for input that never comes, put node's folder first.
const char* const kChattyProfile = R"(echo "欢迎回来 __QUORVEL"
read -r answer
PATH="$HOME/.nvm/bin:/usr/bin:relative/bin"
)";

TEST(LoginShellPath, IsWhatTheProfileSetsUpOrNothing) {
  struct Case {
    const char* name;
    std::string profile;
    std::optional<std::string> path;  // "~" stands for the home directory
  };
  const Case cases[] = {
      {"a chatty profile", kChattyProfile, "~/.nvm/bin:/usr/bin:relative/bin"},
      {"a profile that fails", "PATH=/only/this\nexit 3\n", std::nullopt},
      {"a profile that hangs", "sleep 60\nPATH=/x\n", std::nullopt},
      {"a profile that prints the mark", "printf __QUORVEL_LOGIN_PATH__; exit 0\n", std::nullopt},
  };
  TempDir dir;
  const fs::path shell = write_program(dir, "bin/fake-shell", kFakeShell);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir home;
    home.write(".profile", c.profile);
    const ScopedEnv home_env("HOME", home.path().string());
    std::optional<std::string> found = login_shell_path_variable(shell, milliseconds(1500));
    if (found && found->starts_with(home.path().string()))
      found->replace(0, home.path().string().size(), "~");
    EXPECT_EQ(found, c.path);
  }
  EXPECT_EQ(login_shell_path_variable(dir.path() / "no-such-shell", milliseconds(1500)), std::nullopt);
}

TEST(FindInPathVariable, TakesTheFirstExecutableInAnAbsoluteDirectory) {
  TempDir dir;
  write_program(dir, "a/npx", "#!/bin/sh\n");
  write_program(dir, "b/npx", "#!/bin/sh\n");
  dir.write("c/npx", "not executable");
  fs::create_directories(dir.path() / "d" / "npx");
  const std::string a = (dir.path() / "a").string();
  const std::string b = (dir.path() / "b").string();
  const std::string c = (dir.path() / "c").string();
  const std::string d = (dir.path() / "d").string();
  EXPECT_EQ(find_in_path_variable("npx", c + ":" + d + "::" + b + ":" + a), dir.path() / "b" / "npx");
  EXPECT_EQ(find_in_path_variable("npx", c + ":" + d), std::nullopt);
  const fs::path relative = fs::relative(dir.path() / "a", fs::current_path());
  EXPECT_EQ(find_in_path_variable("npx", relative.string() + ":" + c), std::nullopt);
}

TEST(FindServerCommand, LooksOnPathThenAsksTheLoginShellOnce) {
  EXPECT_EQ(find_server_command("sh"), find_on_path("sh"));
  EXPECT_EQ(find_server_command("./server.py"), fs::path("./server.py"));
  EXPECT_EQ(find_server_command("/opt/none/server"), fs::path("/opt/none/server"));
  EXPECT_EQ(find_server_command(""), std::nullopt);

  // The answer is kept for the life of the process, so this runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path shell = write_program(dir, "bin/fake-shell", kFakeShell);
  const TempDir home;
  home.write(".profile", kChattyProfile);
  const fs::path npx = write_program(home, ".nvm/bin/npx", "#!/bin/sh\n");
  const auto check = [&] {
    ::setenv("SHELL", shell.c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("PATH", (dir.path() / "bin").c_str(), 1);
    const std::optional<fs::path> first = find_server_command("npx");
    const std::optional<fs::path> second = find_server_command("not-anywhere");
    const std::optional<fs::path> again = find_server_command("npx");
    const std::string asked = read_bytes(home.path() / "asked");
    const bool right = first == npx && !second && again == npx && asked == "asked\n";
    if (!right)
      std::cerr << "npx: " << first.value_or("-") << ", not-anywhere: " << second.value_or("-")
                << ", asked: " << asked;
    // exit() skips this process's destructors.
    fs::remove_all(home.path());
    fs::remove_all(dir.path());
    std::exit(right ? 0 : 1);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel
