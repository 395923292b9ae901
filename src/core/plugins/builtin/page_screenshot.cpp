#include "core/plugins/builtin/page_screenshot.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include "core/platform/headless/devtools_capture.h"
#include "core/platform/headless/webdriver_capture.h"
#include "core/platform/user_directories.h"
#include "core/plugins/builtin/file_system.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/plugins/plugin_loader.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

// Far beyond any sensible pause, and far from where clock arithmetic would overflow.
constexpr std::chrono::seconds kLongestWait = std::chrono::hours(24 * 365);

constexpr const char* kFirstChoiceInUse = "📸 使用 Chromium 无头浏览器截图...";
constexpr const char* kFirstChoiceMissing =
    "⚠️ 未找到 Chromium 无头浏览器，改用 Chrome WebDriver 截图";
constexpr const char* kStartingChrome = "📸 启动 Chrome 浏览器...";

constexpr const char* kNeitherAvailable =
    "❌ 截图失败: 没有可用的无头浏览器。\n"
    "截图需要以下两种方式之一:\n"
    "1. Chromium 无头浏览器（首选），安装命令: sudo apt-get install chromium\n"
    "2. Chrome 浏览器和 ChromeDriver，安装命令: sudo apt-get install chromium-driver";

std::string first_choice_failure(const std::string& error) {
  return "❌ Chromium 无头浏览器截图失败: " + error +
         "\n请确认已安装 Chromium 浏览器: sudo apt-get install chromium";
}

std::string second_choice_failure(const std::string& error) {
  return "❌ Chrome WebDriver 截图失败: " + error +
         "\n请确保已安装 Chrome 浏览器和 ChromeDriver: sudo apt-get install chromium chromium-driver";
}

void log_line(const LogCallback& log, const std::string& message, const char* level) {
  if (log) log(message, level);
}

// The screenshot directory: agent_workspace beside the resource directory, made if missing (only
// that one level). An installed program's resource directory (share/quorvel) is read-only and shared
// by every user, so there the pictures go to the user's data directory instead.
fs::path screenshot_dir() {
  const fs::path resources = resource_base_dir();
  if (resources != executable_dir()) {
    const fs::path directory = user_data_directory() / "agent_workspace";
    fs::create_directories(directory);
    return directory;
  }
  const fs::path directory = resources.parent_path() / "agent_workspace";
  fs::create_directory(directory);
  return directory;
}

struct ScreenshotPath {
  fs::path shown;   // as asked for: relative paths under the screenshot directory, absolute ones as given
  fs::path target;  // the same, normalised, where the picture is written
};

// Either path must stay inside the screenshot directory, like the workspace tools' paths, and the
// directories it needs are made inside it.
ScreenshotPath resolve_screenshot_path(const std::string& file_path) {
  const fs::path directory = screenshot_dir();
  const std::string target = safe_path(directory, file_path);
  make_parent_directories(WorkspaceRoot(directory.native()), target);
  const fs::path requested(file_path);
  return {requested.is_absolute() ? requested : directory / requested, target};
}

std::string saved(const fs::path& screenshot_path, const LogCallback& log) {
  log_line(log, "✅ 截图成功保存到: " + screenshot_path.string(), level::kSuccess);
  return "✅ 截图已保存: " + fs::absolute(screenshot_path).string();
}

std::string failed(const std::string& text, const LogCallback& log) {
  log_line(log, text, level::kError);
  return text;
}

std::string capture(const std::string& url, const ScreenshotPath& screenshot_path, std::chrono::seconds wait,
                    const LogCallback& log) {
  if (const DevToolsCapture first_choice; first_choice.available()) {
    log_line(log, kFirstChoiceInUse, level::kInfo);
    FullPageShot shot;
    try {
      shot = first_choice.capture_full_page(url, screenshot_path.target, wait);
    } catch (const std::exception& error) {
      return failed(first_choice_failure(error.what()), log);
    }
    std::string text = saved(screenshot_path.shown, log);
    if (shot.cut()) {
      text += "（页面大小为 " + std::to_string(shot.page_width) + "×" + std::to_string(shot.page_height) +
              " 像素，超过截图上限 " + std::to_string(DevToolsCapture::kMaxShotWidth) + "×" +
              std::to_string(DevToolsCapture::kMaxShotHeight) + "，只截取了左上方的 " +
              std::to_string(shot.width) + "×" + std::to_string(shot.height) + " 像素）";
    }
    return text;
  }
  log_line(log, kFirstChoiceMissing, level::kWarning);

  const WebDriverCapture second_choice;
  if (!second_choice.available()) return failed(kNeitherAvailable, log);
  log_line(log, kStartingChrome, level::kInfo);
  try {
    second_choice.capture_window(url, screenshot_path.target, wait);
  } catch (const std::exception& error) {
    return failed(second_choice_failure(error.what()), log);
  }
  return saved(screenshot_path.shown, log);
}

}  // namespace

std::string take_page_screenshot(const std::string& url, const std::string& file_path,
                                 std::int64_t wait_seconds, const LogCallback& log) {
  try {
    ScreenshotPath screenshot_path;
    try {
      screenshot_path = resolve_screenshot_path(file_path);
      log_line(log, "📸 开始截图: " + url + " -> " + screenshot_path.shown.string(), level::kInfo);
    } catch (const std::exception& error) {
      return failed(std::string("❌ 截图失败: ") + error.what(), log);
    }
    const std::chrono::seconds wait(std::clamp<std::int64_t>(wait_seconds, 0, kLongestWait.count()));
    return capture(url, screenshot_path, wait, log);
  } catch (...) {
    // A log callback that throws on the failure line itself leaves nothing to report it to.
    return "❌ 截图失败: 未知错误";
  }
}

}  // namespace quorvel
