#include "core/platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "support/process_group.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::live_members;
using testing::ScopedEnv;
using testing::TempDir;

constexpr auto kGenerous = std::chrono::seconds(120);

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

struct RunCase {
  std::string label;
  std::vector<std::string> argv;
  std::string out;
  std::string err;
  std::optional<int> exit_code;
  std::optional<int> term_signal;
};

TEST(RunProcess, CapturesBothOutputsAndTheStatus) {
  const RunCase cases[] = {
      {"exit code and both outputs",
       {"/bin/sh", "-c", "printf out; printf err >&2; exit 3"},
       "out",
       "err",
       3,
       {}},
      {"program looked up on PATH", {"sh", "-c", "echo hi"}, "hi\n", "", 0, {}},
      {"arguments reach the child unchanged",
       {"/bin/echo", "a b", "$HOME", "'q'"},
       "a b $HOME 'q'\n",
       "",
       0,
       {}},
      {"standard input is empty", {"/bin/cat"}, "", "", 0, {}},
      {"ended by a signal", {"/bin/sh", "-c", "echo before; kill -TERM $$"}, "before\n", "", {}, SIGTERM},
      {"bytes kept as they are", {"/bin/sh", "-c", "printf 'a\\r\\nb\\377'"}, "a\r\nb\xff", "", 0, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ProcessResult result = run_process({c.argv, {}, kGenerous});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.term_signal, c.term_signal);
  }
}

TEST(RunProcess, ReturncodeIsMinusTheSignalNumber) {
  const ProcessResult result = run_process({{"/bin/sh", "-c", "kill -KILL $$"}, {}, {}});
  EXPECT_EQ(result.returncode(), -SIGKILL);
}

TEST(RunProcess, RunsInTheGivenWorkingDirectory) {
  const TempDir dir;
  const ProcessResult result = run_process({{"/bin/pwd"}, dir.path(), {}});
  EXPECT_EQ(result.out, dir.path().string() + "\n");
}

TEST(RunProcess, FiftyMebibytesOnEachOutputAtOnceDoNotStall) {
  // Alternating 1 MiB writes: a reader that drains one output to its end before the other would
  // leave the child blocked on the full pipe of the second. What is kept stops at the default limit.
  const std::string script =
      "import sys\n"
      "o, e = b'o' * (1 << 20), b'e' * (1 << 20)\n"
      "for _ in range(50):\n"
      "    sys.stdout.buffer.write(o); sys.stdout.buffer.flush()\n"
      "    sys.stderr.buffer.write(e); sys.stderr.buffer.flush()\n"
      "sys.stdout.buffer.write(b'end')\n";
  const ProcessResult result = run_process({{"/usr/bin/python3", "-c", script}, {}, kGenerous});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.size(), kDefaultOutputLimit);
  EXPECT_EQ(result.err.size(), kDefaultOutputLimit);
  EXPECT_TRUE(result.out_cut);
  EXPECT_TRUE(result.err_cut);
  EXPECT_EQ(result.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result.err.find_first_not_of('e'), std::string::npos);
}

TEST(RunProcess, EachOutputKeepsAtMostItsLimitAndSaysWhetherMoreCame) {
  struct Case {
    std::string command;
    std::size_t limit;
    std::string out;
    bool out_cut;
    std::string err;
    bool err_cut;
  };
  const Case cases[] = {
      {"printf 0123456789", 10, "0123456789", false, "", false},
      {"printf 0123456789x", 10, "0123456789", true, "", false},
      {"printf abc; printf 0123456789x >&2", 10, "abc", false, "0123456789", true},
      {"printf abc", 0, "", true, "", false},
      {"true", 0, "", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " / " + std::to_string(c.limit));
    ProcessRequest request{{"/bin/sh", "-c", c.command}, {}, kGenerous};
    request.output_limit = c.limit;
    const ProcessResult result = run_process(request);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.out_cut, c.out_cut);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.err_cut, c.err_cut);
  }
}

// The most memory this process has held since the last reset, in KiB.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(RunProcess, AnOutputWithoutEndDoesNotGrowMemory) {
  // 400 MiB through the pipe; only the kept 16 MiB may show in the peak.
  reset_peak_resident();
  const long before = peak_resident_kib();
  ASSERT_GT(before, 0);
  const ProcessResult result = run_process({{"/bin/sh", "-c", "yes | head -c 400M"}, {}, kGenerous});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.size(), kDefaultOutputLimit);
  EXPECT_TRUE(result.out_cut);
  EXPECT_LT(peak_resident_kib() - before, 100 * 1024);
}

TEST(RunProcess, TimeOutKillsTheWholeGroupAndKeepsTheOutputSoFar) {
  const TempDir dir;
  const ProcessResult result =
      run_process({{"/bin/bash", "-c", "echo early; sleep 100 & sleep 100 & echo $$ > group; wait"},
                   dir.path(),
                   std::chrono::seconds(2)});
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.out, "early\n");
  EXPECT_EQ(result.term_signal, SIGKILL);
  const pid_t group = read_pid(dir.path() / "group");
  ASSERT_GT(group, 0);
  EXPECT_EQ(live_members(group), std::vector<pid_t>{});
}

TEST(RunProcess, TimeOutDoesNotWaitForADescendantOfAnotherSessionHoldingTheOutputs) {
  const TempDir dir;
  const ProcessResult result =
      run_process({{"/bin/bash", "-c", "setsid sleep 100 & echo $! > holder; exec sleep 100"},
                   dir.path(),
                   std::chrono::seconds(2)});
  const pid_t holder = read_pid(dir.path() / "holder");
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(live_members(holder), std::vector<pid_t>{});
}

// However it left: in the background holding the outputs, in a session of its own, through a
// double fork, or with its environment cleared and its outputs closed, so that neither the run's
// mark nor its pipes lead to it.
TEST(RunProcess, WhatTheChildLeftRunningEndsWithIt) {
  const std::string marker = "4242." + std::to_string(::getpid());
  const std::string sleep = "sleep " + marker;
  const std::pair<const char*, std::string> cases[] = {
      {"in the background", sleep + " &"},
      {"in a session of its own", "setsid " + sleep + " &"},
      {"through a double fork", "(" + sleep + " &) ; true"},
      {"with nothing to find it by", "env -i setsid " + sleep + " </dev/null >/dev/null 2>&1 &"},
  };
  for (const auto& [label, command] : cases) {
    SCOPED_TRACE(label);
    const ProcessResult result =
        run_process({{"/bin/bash", "-c", command + "\necho started"}, {}, kGenerous});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "started\n");
    EXPECT_EQ(testing::live_with_argument(marker), std::vector<pid_t>{});
  }
}

TEST(RunProcess, ZeroTimeOutStrikesBeforeAnyOutputIsTaken) {
  const ProcessResult result = run_process({{"/bin/echo", "x"}, {}, std::chrono::milliseconds(0)});
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.out, "");
}

TEST(RunProcess, AProgramThatCannotStartThrowsASystemError) {
  const TempDir dir;
  const ProcessRequest requests[] = {
      {{"/nonexistent/program"}, {}, {}},
      {{"no-such-program-on-path-xyz"}, {}, {}},
      {{"/bin/true"}, dir.path() / "missing", {}},
  };
  for (const ProcessRequest& request : requests) {
    SCOPED_TRACE(request.argv[0]);
    try {
      run_process(request);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
  }
}

TEST(PythonInterpreter, TakesQuorvelPythonWhenSet) {
  const ScopedEnv python("QUORVEL_PYTHON", "/opt/custom/python");
  EXPECT_EQ(python_interpreter(), "/opt/custom/python");
}

TEST(PythonInterpreter, OtherwiseFindsPython3OnThePath) {
  const TempDir dir;
  const std::filesystem::path fake = dir.write("second/python3", "#!/bin/sh\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  dir.write("first/python3", "not executable");
  const ScopedEnv python("QUORVEL_PYTHON", std::nullopt);
  const ScopedEnv path("PATH", (dir.path() / "first").string() + ":" + (dir.path() / "second").string());
  EXPECT_EQ(python_interpreter(), fake);
}

TEST(PythonInterpreter, NoneAnywhereIsASystemError) {
  const TempDir dir;
  const ScopedEnv python("QUORVEL_PYTHON", "");
  const ScopedEnv path("PATH", dir.path().string());
  EXPECT_THROW(python_interpreter(), std::system_error);
}

}  // namespace
}  // namespace quorvel
