#include "core/plugins/builtin/page_screenshot.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/plugins/plugin_loader.h"
#include "support/log_capture.h"
#include "support/process_group.h"
#include "support/scoped_env.h"
#include "support/tall_page_server.h"
#include "support/temp_dir.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::LogEntry;
using testing::ScopedEnv;
using testing::TempDir;

// Well above the 1080 pixels a window picture may have, so the height alone tells a whole-page
// picture from a window picture.
constexpr int kPageHeight = 3000;

// Expected both as the returned text and as the ERROR log entry, so one constant serves both
// checks.
const std::string kNeitherText =
    "❌ 截图失败: 没有可用的无头浏览器。\n"
    "截图需要以下两种方式之一:\n"
    "1. Chromium 无头浏览器（首选），安装命令: sudo apt-get install chromium\n"
    "2. Chrome 浏览器和 ChromeDriver，安装命令: sudo apt-get install chromium-driver";
const std::string kFirstChoiceInUse = "📸 使用 Chromium 无头浏览器截图...";
const std::string kFirstChoiceMissing =
    "⚠️ 未找到 Chromium 无头浏览器，改用 Chrome WebDriver 截图";
const std::string kStartingChrome = "📸 启动 Chrome 浏览器...";
// Only the start of a failure message: the browser's own error text follows, and the matching hint
// closes it.
const std::string kFirstChoiceFailure = "❌ Chromium 无头浏览器截图失败: ";
const std::string kFirstChoiceHint = "\n请确认已安装 Chromium 浏览器: sudo apt-get install chromium";
const std::string kSecondChoiceFailure = "❌ Chrome WebDriver 截图失败: ";
const std::string kSecondChoiceHint =
    "\n请确保已安装 Chrome 浏览器和 ChromeDriver: sudo apt-get install chromium chromium-driver";

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads four bytes from `at`, most significant first; the caller must make sure that all four
// exist. The bytes 00 00 07 80 give 7 * 256 + 128 = 1920.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and would
  // set all the higher bits.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The size from the PNG's IHDR chunk; nothing when the file is not a PNG.
std::optional<PngSize> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // 24 bytes reach exactly to the end of the height: signature at 0, chunk length at 8, chunk type
  // at 12, width at 16, height at 20.
  std::string head(24, '\0');
  // A missing file and one shorter than 24 bytes both fail this read.
  if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return std::nullopt;
  if (head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0) return std::nullopt;
  return PngSize{big_endian(head, 16), big_endian(head, 20)};
}

// Collects every child that has already exited, without blocking: waitpid gives 0 while the
// remaining children still run and -1 when there are none, and either ends the loop. It takes the
// status of any child, so a later wait for one particular child would find nothing.
void reap_zombies() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Each test decides which programs the search path offers; the settings are unset.
class PageScreenshotTest : public ::testing::Test {
 protected:
  // Browser processes orphaned by a killed parent come back to this process and are counted too.
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  void SetUp() override {
    reap_zombies();
    // Must exist before a test ends, because fs::is_empty throws on a missing path.
    fs::create_directories(own_temp_dir());
    temp_setting_ = std::make_unique<ScopedEnv>("TMPDIR", own_temp_dir().string());
  }
  void TearDown() override {
    reap_zombies();
    // A test that wrote no picture has no such folder; remove_all accepts that.
    fs::remove_all(own_shots());
  }

  // PATH holds only links to these programs.
  void offer_programs(const std::map<std::string, fs::path>& programs) {
    // With an empty map the directory is still created, which leaves a PATH on which no program
    // can be found.
    const fs::path bin = scratch_.path() / "bin";
    fs::create_directories(bin);
    // create_symlink throws when the name exists, so the directory must be removed before the same
    // program is offered a second time.
    for (const auto& [name, target] : programs) fs::create_symlink(target, bin / name);
    path_.reset();  // restores the old value first, so the new one is the one that stays
    path_ = std::make_unique<ScopedEnv>("PATH", bin.string());
  }

  // No browser process outlives the call, and neither do the files the browsers keep while they run.
  void expect_nothing_left() {
    // Helper processes may end a little after the call returns, so the check is repeated. Each
    // round reaps first, because orphans that exit meanwhile become zombies of this process.
    EXPECT_TRUE(testing::eventually(
        [] {
          reap_zombies();
          return testing::live_children(::getpid()).empty();
        },
        std::chrono::seconds(20)));
    // Looked at only after the wait for the processes, since a running browser still keeps files
    // here.
    EXPECT_TRUE(fs::is_empty(own_temp_dir()));
  }

  fs::path own_temp_dir() const { return scratch_.path() / "tmp"; }

  static fs::path workspace_dir() { return resource_base_dir().parent_path() / "agent_workspace"; }
  // This run's own folder in the screenshot directory: pictures may only go there.
  static fs::path own_shots() { return workspace_dir() / ("shots-" + std::to_string(::getpid())); }

  // Declared first and therefore destroyed last: path_ and temp_setting_ name directories inside
  // it and are restored before it goes.
  TempDir scratch_;
  ScopedEnv chromium_setting_{"QUORVEL_CHROMIUM", std::nullopt};
  ScopedEnv chromedriver_setting_{"QUORVEL_CHROMEDRIVER", std::nullopt};
  std::unique_ptr<ScopedEnv> path_;
  std::unique_ptr<ScopedEnv> temp_setting_;
  LogCapture log_;
};

TEST_F(PageScreenshotTest, FirstChoiceSavesTheWholePageAt1920PixelsWide) {
  offer_programs({{"chromium", "/usr/bin/chromium"}});
  const testing::TallPageServer server(kPageHeight);
  const fs::path target = own_shots() / "shots" / "page.png";

  const std::string result = take_page_screenshot(server.url(), target.string(), 0, log_.callback());

  EXPECT_EQ(result, "✅ 截图已保存: " + target.string());
  const std::vector<LogEntry> expected = {
      {"📸 开始截图: " + server.url() + " -> " + target.string(), "INFO"},
      {kFirstChoiceInUse, "INFO"},
      {"✅ 截图成功保存到: " + target.string(), "SUCCESS"}};
  // Compares the whole list, so an extra entry or a changed order fails as well.
  EXPECT_EQ(log_.entries(), expected);
  const std::optional<PngSize> size = png_size(target);
  // Stops the test here, because reading an empty optional below would be undefined behaviour.
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1920u);
  EXPECT_EQ(size->height, static_cast<std::uint32_t>(kPageHeight));
  expect_nothing_left();
}

TEST_F(PageScreenshotTest, APageBeyondTheLimitIsCutAndTheResultSaysSo) {
  offer_programs({{"chromium", "/usr/bin/chromium"}});
  const testing::TallPageServer server(20000);
  const fs::path target = own_shots() / "shots" / "tall.png";

  const std::string result = take_page_screenshot(server.url(), target.string(), 0, log_.callback());

  EXPECT_EQ(result,
            "✅ 截图已保存: " + target.string() +
                "（页面大小为 1920×20000 像素，超过截图上限 1920×12000，只截取了左上方的 1920×12000 像素）");
  const std::optional<PngSize> size = png_size(target);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1920u);
  EXPECT_EQ(size->height, 12000u);
  expect_nothing_left();
}

TEST_F(PageScreenshotTest, SecondChoiceSavesTheWindowWhenChromiumIsMissing) {
  offer_programs({{"chromedriver", "/usr/bin/chromedriver"}});
  const testing::TallPageServer server(kPageHeight);
  const fs::path target = own_shots() / "window.png";

  const std::string result = take_page_screenshot(server.url(), target.string(), 1, log_.callback());

  EXPECT_EQ(result, "✅ 截图已保存: " + target.string());
  const std::vector<LogEntry> expected = {
      {"📸 开始截图: " + server.url() + " -> " + target.string(), "INFO"},
      {kFirstChoiceMissing, "WARNING"},
      {kStartingChrome, "INFO"},
      {"✅ 截图成功保存到: " + target.string(), "SUCCESS"}};
  EXPECT_EQ(log_.entries(), expected);
  const std::optional<PngSize> size = png_size(target);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1920u);
  // Only the window: the page below its fold is not in the picture.
  EXPECT_GT(size->height, 0u);
  // An upper bound is enough: a picture of the whole 3000-pixel page would exceed it.
  EXPECT_LE(size->height, 1080u);
  expect_nothing_left();
}

TEST_F(PageScreenshotTest, NeitherFacilityGivesTheInstallTextAndStillMakesTheScreenshotDirectory) {
  offer_programs({});
  // With an error_code, a missing or non-empty directory is reported here instead of being thrown.
  std::error_code ignored;
  fs::remove(workspace_dir(), ignored);  // only when empty: another run may keep pictures there

  const std::string result = take_page_screenshot("https://example.com", "a.png", 2, log_.callback());

  EXPECT_EQ(result, kNeitherText);
  // The first entry shows the relative name already joined to the workspace directory.
  const std::vector<LogEntry> expected = {
      {"📸 开始截图: https://example.com -> " + (workspace_dir() / "a.png").string(), "INFO"},
      {kFirstChoiceMissing, "WARNING"},
      {kNeitherText, "ERROR"}};
  EXPECT_EQ(log_.entries(), expected);
  EXPECT_TRUE(fs::is_directory(workspace_dir()));
}

TEST_F(PageScreenshotTest, RelativePathsLandInTheScreenshotDirectoryWithTheirSubdirectories) {
  offer_programs({});
  const std::string top = "shots-" + std::to_string(::getpid());
  // Resolves to week/a.png under the run's folder, while the log is expected to keep the spelling
  // with `day/..`.
  const std::string relative = top + "/day/../week/a.png";

  take_page_screenshot("https://example.com", relative, 0, log_.callback());

  EXPECT_TRUE(fs::is_directory(workspace_dir() / top / "week"));
  EXPECT_TRUE(log_.contains(
      "📸 开始截图: https://example.com -> " + (workspace_dir() / relative).string(), "INFO"));
  fs::remove_all(workspace_dir() / top);
}

TEST_F(PageScreenshotTest, AnUnpreparablePathFailsBeforeAnyBrowserStarts) {
  offer_programs({{"chromium", "/usr/bin/chromium"}});
  fs::create_directories(own_shots());
  // A plain file in the place of a parent directory makes the preparation fail even for root,
  // which a permission bit would not.
  const fs::path blocker = own_shots() / "plain-file";
  std::ofstream(blocker) << "not a directory";

  const std::string result =
      take_page_screenshot("https://example.com", (blocker / "a.png").string(), 0, log_.callback());

  // rfind with position 0 matches only at the start; the rest of the message is not pinned down.
  EXPECT_EQ(result.rfind("❌ 截图失败: ", 0), 0u) << result;
  // A single entry means that neither the start entry nor a browser entry was written before the
  // failure.
  ASSERT_EQ(log_.entries().size(), 1u);
  EXPECT_EQ(log_.entries()[0], (LogEntry{result, "ERROR"}));
}

TEST_F(PageScreenshotTest, AFilePathLeadingOutOfTheScreenshotDirectoryIsRefusedBeforeAnyBrowserStarts) {
  offer_programs({});
  const fs::path beside = scratch_.path() / "beside";
  fs::create_directories(beside);
  fs::create_directories(own_shots());
  // Paths through this link look as if they stay inside the folder; only resolving the link shows
  // that they leave it.
  fs::create_symlink(beside, own_shots() / "out");
  const std::string top = own_shots().filename().string();
  // The first two cases both lead to the same escaped.png next to the workspace, one directly and
  // one by way of the run's folder. The other three lead into `beside`: by absolute path, through
  // the link, and through the link with a subdirectory that does not exist.
  const std::string cases[] = {
      "../escaped.png",
      top + "/../../escaped.png",
      (beside / "escaped.png").string(),
      top + "/out/escaped.png",
      (own_shots() / "out" / "sub" / "escaped.png").string(),
  };
  for (const std::string& file_path : cases) {
    SCOPED_TRACE(file_path);
    log_.clear();
    const std::string result = take_page_screenshot("https://example.com", file_path, 0, log_.callback());
    EXPECT_EQ(result, "❌ 截图失败: 路径超出工作区范围: " + file_path);
    EXPECT_EQ(log_.entries(), (std::vector<LogEntry>{{result, "ERROR"}}));
  }
  // Also shows that the refused `out/sub` path did not get its directory created behind the link.
  EXPECT_TRUE(fs::is_empty(beside));
  EXPECT_FALSE(fs::exists(workspace_dir().parent_path() / "escaped.png"));
}

// A page that cannot be reached fails the facility that was chosen; the other is not tried, and no
// browser process outlives the call.
struct RefusedCase {
  std::map<std::string, fs::path> programs;
  std::string failure;
  std::string hint;
  bool second_choice;
};

TEST_F(PageScreenshotTest, AnUnreachablePageFailsTheChosenFacilityAndLeavesNoBrowserRunning) {
  // The first case offers both programs, so a missing Chrome start entry proves that a failed page
  // load does not cause a switch to the driver.
  const RefusedCase cases[] = {
      {{{"chromium", "/usr/bin/chromium"}, {"chromedriver", "/usr/bin/chromedriver"}},
       kFirstChoiceFailure,
       kFirstChoiceHint,
       false},
      {{{"chromedriver", "/usr/bin/chromedriver"}}, kSecondChoiceFailure, kSecondChoiceHint, true}};
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.failure);
    offer_programs(c.programs);
    log_.clear();
    const std::string url = testing::refused_url();
    const fs::path target = own_shots() / "refused.png";

    const std::string result = take_page_screenshot(url, target.string(), 0, log_.callback());

    EXPECT_EQ(result.rfind(c.failure, 0), 0u) << result;
    EXPECT_NE(result.find("ERR_CONNECTION_REFUSED"), std::string::npos) << result;
    EXPECT_EQ(result.substr(result.size() - c.hint.size()), c.hint);
    EXPECT_TRUE(log_.contains(result, "ERROR"));
    EXPECT_EQ(log_.contains(kStartingChrome, "INFO"), c.second_choice);
    EXPECT_FALSE(fs::exists(target));
    expect_nothing_left();
    // Both cases link chromedriver, so the old link has to go before the next round.
    fs::remove_all(scratch_.path() / "bin");
  }
}

}  // namespace
}  // namespace quorvel
