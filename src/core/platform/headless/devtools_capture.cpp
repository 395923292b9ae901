#include "core/platform/headless/devtools_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/platform/headless/browser_locator.h"
#include "core/platform/headless/devtools_pipe.h"
#include "core/platform/headless/group_process.h"
#include "core/platform/headless/headless_error.h"
#include "core/platform/headless/scratch_dir.h"
#include "core/platform/unique_fd.h"
#include "core/util/base64.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr int kViewportWidth = 1920;
constexpr int kViewportHeight = 1080;
constexpr std::chrono::milliseconds kNavigationTimeout{30000};
// The first answer also waits for the browser to start.
constexpr std::chrono::seconds kStartTimeout{60};
constexpr std::chrono::seconds kStepTimeout{30};
// Encoding a very tall page takes a while.
constexpr std::chrono::seconds kCaptureTimeout{120};

// The descriptors the browser reads commands from and writes replies to.
constexpr int kBrowserCommandsFd = 3;
constexpr int kBrowserRepliesFd = 4;

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

PipeEnds make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw HeadlessError(std::string("cannot create a pipe: ") + std::strerror(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::string> launch_arguments(const fs::path& browser, const fs::path& profile) {
  std::vector<std::string> argv = {browser.string(), "--headless", "--remote-debugging-pipe"};
  // Chromium refuses to run as root with its sandbox on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  // Nothing reaches out on its own (updates, sync, first-run pages), so a closed network costs no
  // waits and the network-idle state comes from the page alone.
  for (const char* flag :
       {"--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
        "--no-default-browser-check", "--disable-breakpad", "--hide-scrollbars", "--mute-audio"}) {
    argv.push_back(flag);
  }
  argv.push_back("--user-data-dir=" + profile.string());
  argv.push_back("about:blank");
  return argv;
}

steady_clock::time_point after(steady_clock::duration duration) {
  return steady_clock::now() + duration;
}

std::string open_page(DevToolsPipe& pipe) {
  const Json target = pipe.call("Target.createTarget", {{"url", "about:blank"}}, "", after(kStartTimeout));
  const Json attached =
      pipe.call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, "",
                after(kStepTimeout));
  const std::string session = attached.at("sessionId").get<std::string>();
  pipe.call("Page.enable", Json::object(), session, after(kStepTimeout));
  pipe.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session, after(kStepTimeout));
  pipe.call(
      "Emulation.setDeviceMetricsOverride",
      {{"width", kViewportWidth}, {"height", kViewportHeight}, {"deviceScaleFactor", 1}, {"mobile", false}},
      session, after(kStepTimeout));
  return session;
}

[[noreturn]] void throw_navigation_timeout() {
  throw HeadlessError("navigation timeout of " + std::to_string(kNavigationTimeout.count()) + " ms exceeded");
}

// Navigates the page's main frame and waits until its network has been idle (no request for half a
// second, as Chromium reports it), all within the navigation time-out.
void navigate_and_wait_for_idle(DevToolsPipe& pipe, const std::string& session, const std::string& url) {
  const steady_clock::time_point deadline = after(kNavigationTimeout);
  Json reply;
  try {
    reply = pipe.call("Page.navigate", {{"url", url}}, session, deadline);
  } catch (const HeadlessError&) {
    if (steady_clock::now() >= deadline) throw_navigation_timeout();
    throw;
  }
  if (const std::string error = reply.value("errorText", ""); !error.empty()) {
    throw HeadlessError("cannot open " + url + ": " + error);
  }
  // A move within the same document loads nothing.
  if (!reply.contains("loaderId")) return;
  const std::string frame = reply.at("frameId").get<std::string>();
  std::string loader = reply.at("loaderId").get<std::string>();
  // Events kept from before the reply belong to the blank page; only later ones may move the frame on
  // to a new document (a redirect made by script).
  std::size_t earlier_events = pipe.kept_events();
  while (true) {
    Json event;
    try {
      event = pipe.next_event(deadline);
    } catch (const HeadlessError&) {
      if (steady_clock::now() >= deadline) throw_navigation_timeout();
      throw;
    }
    const bool earlier = earlier_events > 0;
    if (earlier) --earlier_events;
    if (event.value("sessionId", "") != session) continue;
    const std::string method = event.value("method", "");
    const Json params = event.value("params", Json::object());
    if (method == "Inspector.targetCrashed") throw HeadlessError("the page crashed while loading " + url);
    if (method == "Page.frameNavigated" && !earlier) {
      const Json frame_info = params.value("frame", Json::object());
      if (frame_info.value("id", "") == frame && !frame_info.contains("parentId")) {
        loader = frame_info.value("loaderId", loader);
      }
    }
    if (method == "Page.lifecycleEvent" && params.value("name", "") == "networkIdle" &&
        params.value("frameId", "") == frame && params.value("loaderId", "") == loader) {
      return;
    }
  }
}

std::string full_page_png(DevToolsPipe& pipe, const std::string& session, FullPageShot& shot_size) {
  const Json metrics = pipe.call("Page.getLayoutMetrics", Json::object(), session, after(kStepTimeout));
  const Json& size =
      metrics.contains("cssContentSize") ? metrics.at("cssContentSize") : metrics.at("contentSize");
  const auto pixels = [](double css) { return static_cast<long>(std::min(std::ceil(css), 1e9)); };
  shot_size.page_width = pixels(size.at("width").get<double>());
  shot_size.page_height = pixels(size.at("height").get<double>());
  // The browser, its answer and our decoding each hold the picture: a page of 8000 × 8000 cost
  // more than a gigabyte.
  shot_size.width = std::min(shot_size.page_width, DevToolsCapture::kMaxShotWidth);
  shot_size.height = std::min(shot_size.page_height, DevToolsCapture::kMaxShotHeight);
  const Json clip = {
      {"x", 0}, {"y", 0}, {"width", shot_size.width}, {"height", shot_size.height}, {"scale", 1}};
  const Json shot = pipe.call("Page.captureScreenshot",
                              {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}}, session,
                              after(kCaptureTimeout));
  return base64_decode(shot.at("data").get<std::string>());
}

FullPageShot capture_with(DevToolsPipe& pipe, const std::string& url, const fs::path& file,
                          std::chrono::seconds wait) {
  const std::string session = open_page(pipe);
  navigate_and_wait_for_idle(pipe, session, url);
  if (wait.count() > 0) pipe.discard_until(after(wait));
  FullPageShot shot;
  write_picture(file, full_page_png(pipe, session, shot));
  return shot;
}

}  // namespace

DevToolsCapture::DevToolsCapture() : browser_(find_chromium()) {}

FullPageShot DevToolsCapture::capture_full_page(const std::string& url, const fs::path& file,
                                                std::chrono::seconds wait) const {
  if (!browser_) throw HeadlessError("Chromium is not installed");
  const ScratchDir scratch("quorvel-chromium");
  const fs::path browser_log = scratch.path() / "browser.log";
  PipeEnds commands = make_pipe();
  PipeEnds replies = make_pipe();
  const GroupProcess browser(
      {launch_arguments(*browser_, scratch.path() / "profile"),
       {{kBrowserCommandsFd, commands.read.get()}, {kBrowserRepliesFd, replies.write.get()}},
       browser_log,
       {{"TMPDIR", scratch.temp_dir().string()}}});
  // Only the browser may hold these ends, or a browser that dies would never be noticed.
  commands.read.reset();
  replies.write.reset();
  DevToolsPipe pipe(commands.write.release(), replies.read.release());
  try {
    return capture_with(pipe, url, file, wait);
  } catch (const HeadlessError& error) {
    if (browser.running()) throw;
    const std::string last_output = last_line_of(browser_log);
    throw HeadlessError(std::string(error.what()) + (last_output.empty() ? "" : " (" + last_output + ")"));
  } catch (const Json::exception& error) {
    throw HeadlessError(std::string("unexpected answer from the browser: ") + error.what());
  } catch (const std::invalid_argument& error) {
    throw HeadlessError(std::string("unreadable screenshot data from the browser: ") + error.what());
  }
}

}  // namespace quorvel
