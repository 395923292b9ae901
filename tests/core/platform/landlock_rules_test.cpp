#include "core/platform/landlock_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/platform/process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr auto kGenerous = std::chrono::seconds(120);

// Settings with a secret beside a file that is not one, a history directory, a sibling file in
// the directory that holds them, and a workspace.
class LandlockRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (landlock_abi() == 0)
      GTEST_SKIP() << "this kernel offers no Landlock (landlock_create_ruleset has no ABI)";
    dir_.write("settings/config.json", "SECRET-config");
    dir_.write("settings/other.txt", "visible\n");
    dir_.write("data/history", "SECRET-history");
    dir_.write("notes.txt", "");
    fs::create_directories(dir_.path() / "ws");
  }

  GuardPlan plan(SandboxLevel level) const {
    GuardPlan plan;
    plan.level = level;
    plan.hidden = {dir_.path() / "settings/config.json", dir_.path() / "data", dir_.path() / "missing"};
    plan.read_only = {dir_.path() / "settings"};
    plan.workspace = dir_.path() / "ws";
    return plan;
  }

  ProcessResult confined(const GuardPlan& plan, int abi, const std::string& script) const {
    ProcessRequest request{{"/bin/bash", "-c", script}, dir_.path(), kGenerous};
    request.landlock = std::make_shared<const LandlockRules>(plan, abi);
    return run_process(request);
  }

  TempDir dir_;
};

// Every ABI the kernel knows, the oldest first: the rules of each are ones the kernel takes, and
// each keeps the same promises.
TEST_F(LandlockRulesTest, UnderTheGuardOnlyTheHiddenPathsAreOutOfReach) {
  const std::string script =
      "cat settings/config.json 2>/dev/null || echo no-config\n"
      "cat data/history 2>/dev/null || echo no-history\n"
      "cat /proc/$$/root$PWD/data/history 2>/dev/null || echo no-history-through-proc\n"
      "cat settings/other.txt\n"
      "{ echo x > settings/planted; } 2>/dev/null || echo no-plant\n"
      "mkdir missing 2>/dev/null || echo no-mkdir\n"
      "echo y >> notes.txt && echo appended\n"
      "ln settings/config.json ws/hard 2>/dev/null || echo no-link\n"
      "mkdir -p ws/a/b && echo w > ws/a/b/made && mv ws/a/b/made ws/moved && cat ws/moved\n"
      "ls / > /dev/null && echo listed\n";
  for (int abi = 1; abi <= landlock_abi(); ++abi) {
    SCOPED_TRACE("ABI " + std::to_string(abi));
    const ProcessResult result = confined(plan(SandboxLevel::guard), abi, script);
    EXPECT_EQ(
        result.out,
        "no-config\nno-history\nno-history-through-proc\nvisible\nno-plant\nno-mkdir\nappended\nno-link\n"
        "w\nlisted\n")
        << result.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "settings/planted"));
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
    fs::remove_all(dir_.path() / "ws");
    fs::create_directories(dir_.path() / "ws");
  }
}

TEST_F(LandlockRulesTest, StrictWritesOnlyInTheWorkspaceAndAPrivateTemporaryDirectory) {
  const std::string script =
      "{ echo x >> notes.txt; } 2>/dev/null || echo no-write\n"
      "{ echo x > /tmp/quorvel-landlock-probe; } 2>/dev/null || echo no-tmp\n"
      "echo t > \"$TMPDIR/t\" && cat \"$TMPDIR/t\"\n"
      "echo w > ws/made && cat ws/made\n"
      "echo discarded > /dev/null && echo devices\n"
      "cat settings/config.json 2>/dev/null || echo no-config\n"
      "cat settings/other.txt\n"
      "echo \"$TMPDIR\" >&2\n";
  for (int abi = 1; abi <= landlock_abi(); ++abi) {
    SCOPED_TRACE("ABI " + std::to_string(abi));
    const ProcessResult result = confined(plan(SandboxLevel::strict), abi, script);
    EXPECT_EQ(result.out, "no-write\nno-tmp\nt\nw\ndevices\nno-config\nvisible\n") << result.err;
    EXPECT_EQ(testing::read_bytes(dir_.path() / "notes.txt"), "");
    EXPECT_FALSE(fs::exists("/tmp/quorvel-landlock-probe"));
    // Gone with the rules.
    const fs::path temp = result.err.substr(0, result.err.find('\n'));
    EXPECT_FALSE(temp.empty());
    EXPECT_FALSE(fs::exists(temp)) << temp;
  }
}

}  // namespace
}  // namespace quorvel
