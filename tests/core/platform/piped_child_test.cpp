#include "core/platform/piped_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <string>
#include <system_error>

#include "support/process_group.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::live_members;
using testing::TempDir;

constexpr std::chrono::milliseconds kShortGrace{100};

struct Collected {
  std::string out;
  std::string err;
};

Collected read_to_end(PipedChild& child) {
  Collected collected;
  while (true) {
    PipedOutput output = child.read();
    collected.out += output.out;
    collected.err += output.err;
    if (output.finished) return collected;
  }
}

// Reaped: no zombie of ours is left behind, and nothing of its group runs on.
void expect_gone(pid_t pid) {
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(live_members(pid), std::vector<pid_t>{});
}

TEST(PipedChild, TalksLineByLineWithALongRunningChild) {
  PipedChild child({{"cat"}, {}, {}});
  std::string echoed;
  for (const std::string line : {"第一行\n", "second\n"}) {
    ASSERT_TRUE(child.write(line));
    while (echoed.find(line) == std::string::npos) {
      const PipedOutput output = child.read();
      ASSERT_FALSE(output.finished);
      echoed += output.out;
    }
  }
  EXPECT_EQ(echoed, "第一行\nsecond\n");
  child.stop();
  EXPECT_EQ(child.exit_status(), 0);  // cat ended by itself when its input closed
  expect_gone(child.pid());
}

TEST(PipedChild, SeesItsEnvironmentAndDirectoryAndKeepsTheOutputsApart) {
  const TempDir dir;
  PipedChild child(
      {{"sh", "-c", "echo \"$QV_EXTRA $HOME\"; pwd >&2; exit 5"}, {{"QV_EXTRA", "added"}}, dir.path()});
  const Collected collected = read_to_end(child);
  EXPECT_EQ(collected.out, "added " + std::string(std::getenv("HOME")) + "\n");
  EXPECT_EQ(collected.err, dir.path().string() + "\n");
  EXPECT_EQ(child.exit_status(), 5);
  expect_gone(child.pid());
}

TEST(PipedChild, StopEscalatesOnlyAsFarAsTheChildNeeds) {
  struct Case {
    std::string label;
    std::vector<std::string> argv;
    int status;
  };
  const Case cases[] = {
      {"leaves when its input closes", {"cat"}, 0},
      {"needs SIGTERM", {"sh", "-c", "while :; do sleep 0.05; done"}, -SIGTERM},
      {"ignores SIGTERM", {"sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}, -SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PipedChild child({c.argv, {}, {}});
    child.stop(kShortGrace);
    EXPECT_EQ(child.exit_status(), c.status);
    expect_gone(child.pid());
    child.stop(kShortGrace);  // again: nothing left to do
    EXPECT_TRUE(read_to_end(child).out.empty());
  }
}

TEST(PipedChild, ExitEndsTheOutputsEvenWhenALeftoverHoldsThem) {
  PipedChild child({{"sh", "-c", "sleep 60 & echo bye; exit 4"}, {}, {}});
  EXPECT_EQ(read_to_end(child).out, "bye\n");
  EXPECT_EQ(child.exit_status(), 4);
  expect_gone(child.pid());
}

TEST(PipedChild, WhatLeftTheGroupGoesWithTheChild) {
  PipedChild child({{"sh", "-c", "setsid sleep 77 >/dev/null 2>&1 </dev/null & echo $!; exec cat"}, {}, {}});
  std::string escaped;
  while (escaped.find('\n') == std::string::npos) escaped += child.read().out;
  child.stop(kShortGrace);
  const pid_t pid = std::stoi(escaped);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(live_members(pid), std::vector<pid_t>{});
}

TEST(PipedChild, WritingToAChildThatStoppedReadingFailsWithoutSignal) {
  PipedChild child({{"sh", "-c", "exit 0"}, {}, {}});
  read_to_end(child);
  EXPECT_FALSE(child.write(std::string(1 << 20, 'x')));
}

TEST(PipedChild, StopReleasesAWriterBlockedOnAFullPipe) {
  PipedChild child({{"sleep", "60"}, {}, {}});
  auto writer = std::async(std::launch::async, [&] { return child.write(std::string(8 << 20, 'x')); });
  child.stop(kShortGrace);
  EXPECT_FALSE(writer.get());
  expect_gone(child.pid());
}

TEST(PipedChild, AProgramThatCannotStartThrowsASystemError) {
  EXPECT_THROW(PipedChild({{"no-such-program-quorvel"}, {}, {}}), std::system_error);
  const TempDir dir;
  EXPECT_THROW(PipedChild({{"sh", "-c", "true"}, {}, dir.path() / "missing"}), std::system_error);
}

}  // namespace
}  // namespace quorvel
