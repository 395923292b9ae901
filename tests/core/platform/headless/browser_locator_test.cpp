#include "core/platform/headless/browser_locator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

fs::path executable(const TempDir& dir, const std::string& relative, const std::string& content) {
  const fs::path file = dir.write(relative, content);
  ::chmod(file.c_str(), 0755);
  return file;
}

TEST(BrowserLocatorTest, FindsTheBrowserBehindALauncherScriptAndHonoursTheSettings) {
  const TempDir dir;
  const fs::path launcher = executable(dir, "usr/bin/chromium", "#!/bin/sh\nexec true\n");
  const fs::path browser = executable(dir, "usr/lib/chromium/chromium",
                                      "\x7f"
                                      "ELF");
  const fs::path plain = executable(dir, "opt/bin/chromium",
                                    "\x7f"
                                    "ELF");
  const fs::path lone_script = executable(dir, "alone/bin/chromium", "#!/bin/sh\n");
  const fs::path driver = executable(dir, "drivers/chromedriver",
                                     "\x7f"
                                     "ELF");
  fs::create_directories(dir.path() / "empty");

  struct Case {
    std::string path;
    std::optional<std::string> chromium_setting;
    std::optional<fs::path> chromium;
  };
  const Case cases[] = {
      {launcher.parent_path().string(), std::nullopt, browser},
      {plain.parent_path().string(), std::nullopt, plain},
      {lone_script.parent_path().string(), std::nullopt, lone_script},
      {(dir.path() / "empty").string(), std::nullopt, std::nullopt},
      {(dir.path() / "empty").string(), plain.string(), plain},
      {launcher.parent_path().string(), (dir.path() / "missing").string(), browser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.chromium_setting.value_or("(unset)"));
    const ScopedEnv path("PATH", c.path);
    const ScopedEnv setting("QUORVEL_CHROMIUM", c.chromium_setting);
    EXPECT_EQ(find_chromium(), c.chromium);
  }

  const ScopedEnv path("PATH", (dir.path() / "empty").string());
  const ScopedEnv unset("QUORVEL_CHROMEDRIVER", std::nullopt);
  EXPECT_EQ(find_chromedriver(), std::nullopt);
  const ScopedEnv setting("QUORVEL_CHROMEDRIVER", driver.string());
  EXPECT_EQ(find_chromedriver(), driver);
}

}  // namespace
}  // namespace quorvel
