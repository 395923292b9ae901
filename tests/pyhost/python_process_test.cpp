/*
 * Runs the probe program as a child process and searches its output, because whether the Python
 * interpreter has started is state of the whole process and needs a fresh one to observe. Each
 * test starts one probe, waits for exit code 0, and only then reads the text.
 */
#include <gtest/gtest.h>

#include "plugin_sources.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

class PythonProcessTest : public ::testing::Test {
 protected:
  // The reference stays valid until the next probe() call, which replaces child_.
  ChildProcess& probe(const std::string& mode) {
    const auto file = dir_.write("one.py", testing::plugin_class("One", "One"));
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUORVEL_PYHOST_PROBE_PATH, mode, file.string()},
        std::map<std::string, std::string>{}, dir_.path());
    return *child_;
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
};

TEST_F(PythonProcessTest, TheInterpreterStartsOnlyWithTheFirstCustomFile) {
  ChildProcess& child = probe("lazy");
  ASSERT_EQ(child.wait(60s), 0) << child.err();
  // Booleans print as 0 and 1 here.
  EXPECT_NE(child.out().find("started without custom plugin: 0\n"), std::string::npos) << child.out();
  EXPECT_NE(child.out().find("plugins: 1\nstarted with custom plugin: 1\n"), std::string::npos)
      << child.out();
}

TEST_F(PythonProcessTest, AFailedStartIsLoggedForEveryFileAndTheProgramGoesOn) {
  ChildProcess& child = probe("bad-home");
  ASSERT_EQ(child.wait(60s), 0) << child.err();
  const std::string failure =
      "ERROR: ❌ 加载插件文件 " + (dir_.path() / "one.py").string() + " 失败: Python 解释器启动失败: ";
  std::size_t count = 0;
  for (std::size_t at = child.out().find(failure); at != std::string::npos;
       at = child.out().find(failure, at + 1)) {
    ++count;
  }
  // The probe loads the same file twice, so a second failure must be logged too.
  EXPECT_EQ(count, 2U) << child.out();
  EXPECT_NE(child.out().find("plugins: 0\nstill running\n"), std::string::npos) << child.out();
}

}  // namespace
}  // namespace quorvel
