#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/program_copy.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;
namespace fs = std::filesystem;

#ifdef QUORVEL_GUI_PATH
bool has_socket(const fs::path& directory) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_socket()) return true;
  }
  return false;
}

// Starting the program again while it runs brings its window forward instead of a second program
// that would find the history locked; another history is another program.
TEST(SingleWindow, ASecondStartHandsOverToTheFirstAndEnds) {
  const TempDir install;
  const TempDir work;
  const fs::path program = testing::install_program_copy(install, QUORVEL_GUI_PATH);
  fs::create_directories(work.path() / "run");
  fs::permissions(work.path() / "run", fs::perms::owner_all);
  const auto environment = [&](const std::string& data) {
    return std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"},
                                              {"QUORVEL_API_KEY", "sk-test"},
                                              {"QUORVEL_API_URL", "http://127.0.0.1:9/chat/completions"},
                                              {"QUORVEL_DATA_DIR", (work.path() / data).string()},
                                              {"XDG_RUNTIME_DIR", (work.path() / "run").string()}};
  };
  ChildProcess first({program.string()}, environment("data"), work.path());
  for (int i = 0; i < 600 && !has_socket(work.path() / "run"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(has_socket(work.path() / "run")) << first.err();

  ChildProcess second({program.string()}, environment("data"), work.path());
  EXPECT_EQ(second.wait(60s), 0) << second.err();
  EXPECT_NE(second.err().find("Quorvel 已在运行，已切换到它的窗口"), std::string::npos) << second.err();

  ChildProcess other_history({program.string()}, environment("other-data"), work.path());
  EXPECT_FALSE(other_history.wait(3s).has_value()) << other_history.err();
  other_history.send_signal(SIGTERM);
  other_history.wait(30s);

  EXPECT_FALSE(first.wait(100ms).has_value()) << "the first program ended: " << first.err();
  first.send_signal(SIGTERM);
  first.wait(30s);
}
#endif

}  // namespace
}  // namespace quorvel
