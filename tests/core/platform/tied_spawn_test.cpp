#include "core/platform/tied_spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/pipe.h"
#include "support/process_group.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

// The kernel ties the child to the thread that started it: when that thread ends without stopping
// the child, as everything of ours does when the program is killed, the child goes too.
TEST(TiedSpawn, TheChildDiesWithTheThreadThatStartedIt) {
  const Pipe out = make_pipe();
  pid_t child = -1;
  std::thread starter([&] {
    TiedSpawnRequest request;
    request.argv = {"sleep", "600"};
    request.output_fd = out.write_end.get();
    request.error_fd = out.write_end.get();
    child = spawn_tied_child(request);
  });
  starter.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// And so does everything the child left running, however it left: the kernel would hand those to
// init, where nothing of ours could reach them any more.
TEST(TiedSpawn, WhatTheChildStartedDiesWithTheThreadToo) {
  const std::string marker = "4343." + std::to_string(::getpid());
  const Pipe out = make_pipe();
  pid_t child = -1;
  std::thread starter([&] {
    TiedSpawnRequest request;
    request.argv = {"/bin/sh", "-c",
                    "sleep " + marker + " & env -i setsid sleep " + marker +
                        " </dev/null >/dev/null 2>&1 & echo started; exec sleep 600"};
    request.output_fd = out.write_end.get();
    request.error_fd = out.write_end.get();
    child = spawn_tied_child(request);
    // Both are running before the thread ends.
    char text[16] = {};
    ASSERT_GT(::read(out.read_end.get(), text, sizeof text), 0);
    for (int wait = 0; wait < 6000 && testing::live_with_argument(marker).size() < 2; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::live_with_argument(marker).size(), 2U);
  });
  starter.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(testing::live_with_argument(marker), std::vector<pid_t>{});
}

TEST(TiedSpawn, AScriptWithoutAnInterpreterLineRunsInTheShell) {
  const TempDir dir;
  const std::filesystem::path script = dir.write("plain-script", "echo \"from the shell: $1\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const Pipe out = make_pipe();
  TiedSpawnRequest request;
  request.argv = {script.string(), "一"};
  request.output_fd = out.write_end.get();
  request.error_fd = out.write_end.get();
  const pid_t child = spawn_tied_child(request);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char text[64] = {};
  const ssize_t got = ::read(out.read_end.get(), text, sizeof text);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(got)), "from the shell: 一\n");
}

TEST(TiedSpawn, AProgramThatCannotStartIsNamed) {
  const Pipe out = make_pipe();
  struct Case {
    std::vector<std::string> argv;
    std::filesystem::path directory;
    const char* said;
  };
  const Case cases[] = {
      {{"no-such-program-quorvel"}, {}, "cannot start 'no-such-program-quorvel'"},
      {{"./missing-here"}, "/", "cannot start './missing-here' in '/'"},
      {{"true"}, "/no/such/directory", "cannot start 'true' in '/no/such/directory'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TiedSpawnRequest request;
    request.argv = c.argv;
    request.working_dir = c.directory;
    request.output_fd = out.write_end.get();
    request.error_fd = out.write_end.get();
    try {
      spawn_tied_child(request);
      ADD_FAILURE() << "started";
    } catch (const std::system_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
      EXPECT_EQ(error.code().value(), ENOENT);
    }
  }
}

}  // namespace
}  // namespace quorvel
