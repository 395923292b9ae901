#include "core/platform/headless/webdriver_capture.h"

#include <unistd.h>

#include <thread>

#include "core/platform/headless/browser_locator.h"
#include "core/platform/headless/group_process.h"
#include "core/platform/headless/headless_error.h"
#include "core/platform/headless/scratch_dir.h"
#include "core/platform/headless/webdriver_client.h"
#include "core/util/base64.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr std::chrono::seconds kDriverStartTimeout{30};
constexpr std::chrono::milliseconds kReadyPollInterval{50};
constexpr std::chrono::seconds kStepTimeout{30};
constexpr std::chrono::seconds kSessionStartTimeout{60};
// Beyond the driver's own page-load time-out (300 s), so that its answer always comes first.
constexpr std::chrono::seconds kNavigationTimeout{330};
constexpr std::chrono::seconds kCaptureTimeout{120};
constexpr std::chrono::seconds kQuitTimeout{10};

// Chrome shows its own error page, and the driver reports success, when a page cannot be reached.
// The page's address gives it away; its error code says why.
constexpr const char* kErrorPageCheck =
    "if (!document.URL.startsWith('chrome-error:')) return null;"
    "const code = document.querySelector('.error-code');"
    "return (code && code.textContent.trim()) || 'the page cannot be reached';";

void wait_until_ready(WebDriverClient& client, const GroupProcess& driver, const fs::path& driver_log) {
  const steady_clock::time_point deadline = steady_clock::now() + kDriverStartTimeout;
  while (true) {
    if (!driver.running()) {
      const std::string last_output = last_line_of(driver_log);
      throw HeadlessError("ChromeDriver exited at start" + (last_output.empty() ? "" : ": " + last_output));
    }
    try {
      if (client.command("GET", "/status", std::nullopt, kStepTimeout).value("ready", false)) return;
    } catch (const HeadlessError&) {
      // Not listening yet.
    }
    if (steady_clock::now() >= deadline) throw HeadlessError("ChromeDriver did not become ready in time");
    std::this_thread::sleep_for(kReadyPollInterval);
  }
}

// One browser session; deleting it quits the browser.
class Session {
 public:
  explicit Session(WebDriverClient& client)
      : client_(client),
        path_("/session/" +
              client.command("POST", "/session", WebDriverCapture::session_request(), kSessionStartTimeout)
                  .at("sessionId")
                  .get<std::string>()) {}
  ~Session() {
    try {
      client_.command("DELETE", path_, std::nullopt, kQuitTimeout);
    } catch (const HeadlessError&) {
      // The driver's process group is killed next in any case.
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Json command(const std::string& method, const std::string& relative, const std::optional<Json>& body,
               std::chrono::seconds timeout) {
    return client_.command(method, path_ + relative, body, timeout);
  }

 private:
  WebDriverClient& client_;
  std::string path_;
};

void capture_in(Session& session, const std::string& url, const fs::path& file, std::chrono::seconds wait) {
  session.command("POST", "/window/rect", Json{{"width", 1920}, {"height", 1080}}, kStepTimeout);
  session.command("POST", "/url", Json{{"url", url}}, kNavigationTimeout);
  const Json error_code = session.command(
      "POST", "/execute/sync", Json{{"script", kErrorPageCheck}, {"args", Json::array()}}, kStepTimeout);
  if (error_code.is_string())
    throw HeadlessError("cannot open " + url + ": " + error_code.get<std::string>());
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
  const Json picture = session.command("GET", "/screenshot", std::nullopt, kCaptureTimeout);
  write_picture(file, base64_decode(picture.get<std::string>()));
}

}  // namespace

WebDriverCapture::WebDriverCapture() : driver_(find_chromedriver()) {}

Json WebDriverCapture::session_request() {
  Json args = Json::array({"--headless"});
  // The sandbox guards us against the pages; it is given up only where Chromium cannot run with it,
  // as root.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  for (const char* flag : {"--disable-dev-shm-usage", "--disable-gpu", "--window-size=1920,1080",
                           "--disable-blink-features=AutomationControlled"}) {
    args.push_back(flag);
  }
  const Json options = {{"args", args}, {"excludeSwitches", {"enable-logging"}}};
  return {{"capabilities", {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}};
}

void WebDriverCapture::capture_window(const std::string& url, const fs::path& file,
                                      std::chrono::seconds wait) const {
  if (!driver_) throw HeadlessError("ChromeDriver is not installed");
  const ScratchDir scratch("quorvel-chromedriver");
  const fs::path driver_log = scratch.path() / "driver.log";
  const std::uint16_t port = free_loopback_port();
  const GroupProcess driver({{driver_->string(), "--port=" + std::to_string(port)},
                             {},
                             driver_log,
                             {{"TMPDIR", scratch.temp_dir().string()}}});
  WebDriverClient client(port);
  try {
    wait_until_ready(client, driver, driver_log);
    Session session(client);
    capture_in(session, url, file, wait);
  } catch (const Json::exception& error) {
    throw HeadlessError(std::string("unexpected answer from ChromeDriver: ") + error.what());
  } catch (const std::invalid_argument& error) {
    throw HeadlessError(std::string("unreadable screenshot data from ChromeDriver: ") + error.what());
  }
}

}  // namespace quorvel
