#include "core/plugins/builtin/browser_plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/plugins/plugin_loader.h"
#include "support/httpbin_server.h"
#include "support/log_capture.h"
#include "support/page_server.h"
#include "support/queued_root_window.h"
#include "support/scoped_env.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using testing::eventually;
using testing::HttpbinServer;
using testing::LogCapture;
using testing::Page;
using testing::PageServer;
using testing::QueuedRootWindow;
using testing::ScopedEnv;
using testing::TempDir;

// Upper limit on waiting for the opener, a separate process that may still be writing when the
// tool has already returned.
constexpr auto kGenerous = std::chrono::seconds(60);
// Has to match, character for character, what the plugin sends; the redirect test looks for it in
// the echoed request headers.
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

// Builds a page for PageServer, by default a 200 answer in UTF-8. Tests override the content type
// to choose a charset and the status to provoke an error.
Page html(std::string body, std::string content_type = "text/html; charset=utf-8", int status = 200) {
  return Page{
      .status = status, .content_type = std::move(content_type), .body = std::move(body), .headers = {}};
}

TEST(NormalizeUrl, PutsHttpsInFrontOfAddressesWithoutAnHttpScheme) {
  const std::pair<std::string, std::string> cases[] = {
      {"example.com", "https://example.com"},
      {"http://example.com", "http://example.com"},
      {"https://example.com/a?b", "https://example.com/a?b"},
      {"HTTP://example.com", "https://HTTP://example.com"},
      {"ftp://example.com", "https://ftp://example.com"},
      {"", "https://"},
  };
  for (const auto& [given, normalized] : cases)
    EXPECT_EQ(BrowserPlugin::_normalize_url(given), normalized) << given;
}

// Script and style elements vanish with their content, in any letter case and across lines, and
// leave no space behind: "a<script>…</script>b" gives "ab". An unclosed script loses just its tag.
// White space, including U+00A0, U+3000 and U+0085, folds to one space and is trimmed at the ends.
// Entities stay encoded, and a "<" with no ">" after it is kept as text.
TEST(HtmlToText, RemovesScriptsStylesAndTagsAndFoldsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"a<SCRIPT type=\"x\">\nvar s = '</p>';\nalert(1)\n</Script>b", "ab"},
      {"a<style media=all>\nP { color: red }\n</STYLE>b<script>1</script>c<script>2</script>d", "abcd"},
      {"\n\t x\u00a0\u3000\u2003y\r\n\u0085 ", "x y"},
      {"&amp; &lt;kept&gt; &#20013;", "&amp; &lt;kept&gt; &#20013;"},
      {"<div\nclass=\"multi-line tag\">text</div>", "text"},
      {"a > b < c", "a > b < c"},
      {"<script>never closed", "never closed"},
  };
  for (const auto& [page, text] : cases) EXPECT_EQ(html_to_text(page), text) << page;
}

// The httpbin server is shared by the whole suite, while the page server and plugin are built anew
// for each test, so routes served in one test are not visible in the next.
class BrowserFetchTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, which spares each test the start of its own
  // server.
  static void SetUpTestSuite() { httpbin_ = std::make_unique<HttpbinServer>(); }
  static void TearDownTestSuite() { httpbin_.reset(); }

  // Usable only between suite setup and teardown, while the shared server exists.
  static std::string bin(const std::string& path) { return httpbin_->url(path); }

  static std::unique_ptr<HttpbinServer> httpbin_;
  PageServer pages_;
  BrowserPlugin plugin_;
};

std::unique_ptr<HttpbinServer> BrowserFetchTest::httpbin_;

// Lengths are counted in characters. The second page strips to 10 letters, one space for the line
// break and 14 letters, 25 in all, so both tools are cut from the same length.
TEST_F(BrowserFetchTest, LongPagesAreCutWithTheirFullLength) {
  pages_.serve("/25", html("abcdefghijklmnopqrstuvwxy"));
  pages_.serve("/text25", html("<html><body><h1>abcdefghij</h1>\n<p>klmnopqrstuvwx</p></body></html>"));
  // This tool reports the length of the full page in its heading, even when the page is cut.
  EXPECT_EQ(plugin_.fetch_url_content(pages_.url("/25"), 10),
            "✅ 成功获取网页内容 (25 字符):\n\nabcdefghij\n\n... (内容过长，已截断，原始长度: 25 字符)");
  EXPECT_EQ(plugin_.fetch_url_content(pages_.url("/25")),
            "✅ 成功获取网页内容 (25 字符):\n\nabcdefghijklmnopqrstuvwxy");
  // The text tool's heading counts what it returns, note included: 10 letters, 2 line breaks and
  // 26 characters of note make 38. The original length appears only in the note.
  EXPECT_EQ(plugin_.extract_text_from_url(pages_.url("/text25"), 10),
            "✅ 提取的文本内容 (38 字符):\n\nabcdefghij\n\n... (文本过长，已截断，原始长度: 25 字符)");
  EXPECT_EQ(plugin_.extract_text_from_url(pages_.url("/text25")),
            "✅ 提取的文本内容 (25 字符):\n\nabcdefghij klmnopqrstuvwx");
  // A negative limit counts from the end, as a Python slice does: 25 - 20 leaves the first 5
  // characters.
  EXPECT_EQ(plugin_.fetch_url_content(pages_.url("/25"), -20),
            "✅ 成功获取网页内容 (25 字符):\n\nabcde\n\n... (内容过长，已截断，原始长度: 25 字符)");
}

TEST_F(BrowserFetchTest, PagesAreReadInTheirCharset) {
  // "中文网页" in GBK, then in Big5.
  pages_.serve("/gbk", html("<title>\xd6\xd0\xce\xc4\xcd\xf8\xd2\xb3</title>", "text/html; charset=GBK"));
  pages_.serve("/big5", html("<p>\xa4\xa4\xa4\xe5</p>", "text/html; charset=big5"));
  // The count is taken after decoding: 7 for the opening tag, 4 for the title and 8 for the
  // closing tag make 19. Counting the GBK bytes would give 23.
  EXPECT_EQ(plugin_.fetch_url_content(pages_.url("/gbk")),
            "✅ 成功获取网页内容 (19 字符):\n\n<title>中文网页</title>");
  EXPECT_EQ(plugin_.extract_text_from_url(pages_.url("/big5")), "✅ 提取的文本内容 (2 字符):\n\n中文");
}

TEST_F(BrowserFetchTest, FetchesSendTheBrowserUserAgentAndFollowRedirects) {
  // The redirect leads to /headers, which echoes the request headers as JSON. One answer therefore
  // shows both that the redirect was followed and which User-Agent the final request carried.
  const std::string echoed = plugin_.fetch_url_content(bin("/redirect-to?url=/headers"));
  EXPECT_NE(echoed.find(std::string("\"User-Agent\":\"") + kUserAgent + "\""), std::string::npos) << echoed;
}

// The page body "gone" must not come back as content: a status of 400 or above turns into a
// failure text that names the address.
TEST_F(BrowserFetchTest, ErrorStatusesFailTheFetchingTools) {
  pages_.serve("/gone", html("gone", "text/html", 404));
  const std::string failure = "404 Client Error: Not Found for url: " + pages_.url("/gone");
  EXPECT_EQ(plugin_.fetch_url_content(pages_.url("/gone")), "❌ 获取网页内容失败: " + failure);
  EXPECT_EQ(plugin_.extract_text_from_url(pages_.url("/gone")), "❌ 提取文本失败: " + failure);
  // The capitals come from httpbin's own status line, whereas the page server says "Not Found", so
  // the reason phrase is taken from the response and not from a built-in table.
  EXPECT_EQ(plugin_.fetch_url_content(bin("/status/500")),
            "❌ 获取网页内容失败: 500 Server Error: INTERNAL SERVER ERROR for url: " + bin("/status/500"));
}

// Unlike the fetching tools, this one treats any answered status as a success, 404 and 503
// included, because the status is what was asked for.
TEST_F(BrowserFetchTest, StatusCheckReportsAnyStatusAndTheFinalAddress) {
  pages_.serve("/gone", html("gone", "text/html", 404));
  EXPECT_EQ(plugin_.check_url_status(pages_.url("/gone")),
            "✅ URL状态: 404 Not Found\n最终URL: " + pages_.url("/gone"));
  // Three redirects end at /get, and that last address is reported, not the one given.
  EXPECT_EQ(plugin_.check_url_status(bin("/redirect/3")), "✅ URL状态: 200 OK\n最终URL: " + bin("/get"));
  EXPECT_EQ(plugin_.check_url_status(bin("/status/503")),
            "✅ URL状态: 503 SERVICE UNAVAILABLE\n最终URL: " + bin("/status/503"));
}

// Tries a local file both as the given address and as the target of a redirect. The second way
// matters because normalisation sees only the first address, so the scheme has to be checked again
// on each hop.
TEST_F(BrowserFetchTest, NothingButHttpIsEverFetched) {
  const std::string refused =
      "Invalid URL 'file:///etc/passwd': the scheme 'file' is not fetched, only http and https are";
  for (const std::string& url :
       {std::string("file:///etc/passwd"), bin("/redirect-to?url=file:///etc/passwd")}) {
    SCOPED_TRACE(url);
    const bool direct = url.starts_with("file:");
    // The assertion inside returns from the lambda alone, so the remaining tools are still checked
    // after one fails.
    const auto expect_failure = [&](const std::string& result, const std::string& prefix) {
      ASSERT_TRUE(result.starts_with(prefix)) << result;
      // The account file normally has a line starting with "root:", so finding that text would
      // mean the file had been read.
      EXPECT_EQ(result.find("root:"), std::string::npos) << result;
      if (!direct) {
        EXPECT_EQ(result, prefix + refused);
      }
    };
    expect_failure(plugin_.fetch_url_content(url), "❌ 获取网页内容失败: ");
    expect_failure(plugin_.extract_text_from_url(url), "❌ 提取文本失败: ");
    expect_failure(plugin_.check_url_status(url), "❌ 无法访问URL: ");
  }
}

TEST_F(BrowserFetchTest, BadAddressesAndSilentServersEndInTheFailureTexts) {
  pages_.hang("/silent");
  // A plugin with a 300 ms limit keeps the test short; the message gives the limit in seconds, as
  // 0.3 s.
  const BrowserPlugin impatient(std::chrono::milliseconds(300));
  const std::string silent = pages_.url("/silent");
  const std::string timed_out = "Read timed out: no data from " + silent + " for 0.3 s";
  EXPECT_EQ(impatient.fetch_url_content(silent), "❌ 获取网页内容失败: " + timed_out);
  EXPECT_EQ(impatient.extract_text_from_url(silent), "❌ 提取文本失败: " + timed_out);
  EXPECT_EQ(impatient.check_url_status(silent), "❌ 无法访问URL: " + timed_out);
  // Each address fails for a different reason, from a space in the host to port 0, so only the
  // tool's own prefix is compared.
  for (const std::string url :
       {"http://exa mple.com/", "http://", "ftp://example.com/", "http://127.0.0.1:0/"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(plugin_.fetch_url_content(url).starts_with("❌ 获取网页内容失败: "));
    EXPECT_TRUE(plugin_.extract_text_from_url(url).starts_with("❌ 提取文本失败: "));
    EXPECT_TRUE(plugin_.check_url_status(url).starts_with("❌ 无法访问URL: "));
  }
}

// Arguments of the wrong JSON type, through the tool map as the engine calls it: a whole number in
// another form is taken, anything else is the tool's own failure text.
TEST_F(BrowserFetchTest, ArgumentsOfTheWrongTypeAreTakenOrEndInTheToolsFailureText) {
  pages_.serve("/25", html("abcdefghijklmnopqrstuvwxy"));
  const std::string url = pages_.url("/25");
  const std::string cut_at_10 =
      "✅ 成功获取网页内容 (25 字符):\n\nabcdefghij\n\n... (内容过长，已截断，原始长度: 25 字符)";
  // The argument error is embedded in the tool's usual failure text and is not thrown to the
  // caller.
  const std::string fetch_failed = "❌ 获取网页内容失败: fetch_url_content() argument ";
  struct Case {
    std::string tool;
    Json arguments;
    std::string result;
  };
  // Text such as " +10 " and the float 10.0 count as the whole number 10, while "1e3", 2.5 and
  // true are refused. Types carry Python's names, so a JSON null is NoneType, an array is a list
  // and an object is a dict. The open_url case must fail before any browser is started, since this
  // test installs no fake opener.
  const Case cases[] = {
      {"fetch_url_content", {{"url", url}, {"max_length", "10"}}, cut_at_10},
      {"fetch_url_content", {{"url", url}, {"max_length", " +10 "}}, cut_at_10},
      {"fetch_url_content", {{"url", url}, {"max_length", 10.0}}, cut_at_10},
      {"fetch_url_content",
       {{"url", url}, {"max_length", "ten"}},
       fetch_failed + "'max_length' must be int, not str"},
      {"fetch_url_content",
       {{"url", url}, {"max_length", "1e3"}},
       fetch_failed + "'max_length' must be int, not str"},
      {"fetch_url_content",
       {{"url", url}, {"max_length", 2.5}},
       fetch_failed + "'max_length' must be int, not float"},
      {"fetch_url_content",
       {{"url", url}, {"max_length", true}},
       fetch_failed + "'max_length' must be int, not bool"},
      {"fetch_url_content", {{"url", 25}}, fetch_failed + "'url' must be str, not int"},
      {"extract_text_from_url",
       {{"url", url}, {"max_length", "10"}},
       "✅ 提取的文本内容 (38 字符):\n\nabcdefghij\n\n... (文本过长，已截断，原始长度: 25 字符)"},
      {"extract_text_from_url",
       {{"url", Json::array({url})}},
       "❌ 提取文本失败: extract_text_from_url() argument 'url' must be str, not list"},
      {"check_url_status",
       {{"url", nullptr}},
       "❌ 无法访问URL: check_url_status() argument 'url' must be str, not NoneType"},
      {"open_url",
       {{"url", Json::object()}},
       "❌ 无法打开浏览器: open_url() argument 'url' must be str, not dict"},
  };
  // Goes through the map because the argument checks work on JSON, which direct calls to the
  // methods never see.
  const ToolMap tools = plugin_.get_tools_map();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump());
    EXPECT_EQ(tools.at(c.tool)(c.arguments), c.result);
  }
}

// The screenshot tool logs every failure it returns, a wrong argument included.
TEST(ScreenshotUrl, ArgumentsOfTheWrongTypeAreTakenOrEndInTheToolsFailureText) {
  // An empty directory as the whole PATH, with both override variables cleared, leaves no browser
  // or driver to be found on the machine running the test.
  const TempDir no_browsers;
  const ScopedEnv path("PATH", no_browsers.path().string());
  const ScopedEnv chromium("QUORVEL_CHROMIUM", std::nullopt);
  const ScopedEnv chromedriver("QUORVEL_CHROMEDRIVER", std::nullopt);
  // Pictures go to the screenshot directory; none is taken without a browser.
  const std::string shot = (resource_base_dir().parent_path() / "agent_workspace" / "shot.png").string();
  const std::string failed = "❌ 截图失败: screenshot_url() argument 'wait_seconds' must be int, not str";
  // "0" and 0.0 are both whole numbers in another form and get past the argument check; "soon"
  // does not.
  for (const Json& wait : {Json("0"), Json(0.0), Json("soon")}) {
    SCOPED_TRACE(wait.dump());
    // A new log for each round, so that the first entry belongs to this call.
    LogCapture log;
    BrowserPlugin plugin;
    plugin.on_load(log.callback());
    const std::string result = plugin.get_tools_map().at("screenshot_url")(
        {{"url", "example.invalid"}, {"file_path", shot}, {"wait_seconds", wait}});
    ASSERT_FALSE(log.entries().empty());
    if (wait == "soon") {
      EXPECT_EQ(result, failed);
      // The failure is the only entry: a wrong argument stops the tool before it logs the start of
      // a screenshot.
      EXPECT_EQ(log.entries(), (std::vector<testing::LogEntry>{{failed, "ERROR"}}));
    } else {
      // These calls fail as well, for want of a browser, but with another text, and the start line
      // in the log shows that the arguments were accepted.
      EXPECT_TRUE(result.starts_with("❌")) << result;
      EXPECT_NE(result, failed);
      EXPECT_EQ(log.entries().front(),
                (testing::LogEntry{"📸 开始截图: https://example.invalid -> " + shot, "INFO"}));
    }
  }
}

// Returns the whole file, or an empty string if it cannot be opened.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in `xdg-open` first on PATH that writes the address it was given to a file.
class FakeOpener {
 public:
  // The script writes to "tmp" and then renames it to "opened", so the file a test waits for
  // appears with its content complete. /usr/bin and /bin stay on PATH because the script needs mv.
  FakeOpener()
      : script_(dir_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" +
                                               (dir_.path() / "tmp").string() + "'\nmv '" +
                                               (dir_.path() / "tmp").string() + "' '" +
                                               (dir_.path() / "opened").string() + "'\n")),
        path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    // Without the execute permission the script could not be run as a program.
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }

  // Must succeed before opened() is read: the opener runs on its own and may finish after the tool
  // has answered.
  bool wait_opened() const {
    return eventually([&] { return std::filesystem::exists(dir_.path() / "opened"); }, kGenerous);
  }
  std::string opened() const { return read_file(dir_.path() / "opened"); }

 private:
  // Declared first because the script path and the PATH value are built from it; it is also
  // destroyed last, after PATH has been put back.
  TempDir dir_;
  std::filesystem::path script_;
  ScopedEnv path_;
};

// A main window whose UI thread is free: every posted call runs at once on a thread of its own.
class FreeRootWindow : public RootWindow {
 public:
  // Destroying a thread that is still joinable ends the process, so the window waits for its
  // posted calls here.
  ~FreeRootWindow() override {
    for (std::thread& thread : threads_) thread.join();
  }
  // Ignores the delay. The vector has no lock, so calls must not come from two threads at once.
  void after(int, std::function<void()> fn) override { threads_.emplace_back(std::move(fn)); }
  void show_info(const std::string&, const std::string&) override {}

 private:
  std::vector<std::thread> threads_;
};

TEST(OpenUrl, WithoutAWindowOpensOnTheCallingThread) {
  const FakeOpener opener;
  const BrowserPlugin plugin;
  // The space reaches the opener unencoded and as part of a single argument.
  EXPECT_EQ(plugin.open_url("example.org/a b"), "✅ 已在浏览器中打开: https://example.org/a b");
  ASSERT_TRUE(opener.wait_opened());
  EXPECT_EQ(opener.opened(), "https://example.org/a b");
}

TEST(OpenUrl, WithAFreeUiThreadReportsWhatTheOpenerDid) {
  // With a window set, the opening is posted to it, and the tool waits long enough to report the
  // outcome found on the other thread.
  const auto window = std::make_shared<FreeRootWindow>();
  BrowserPlugin plugin;
  plugin.set_root_window(window);
  {
    // The inner scope ends the fake opener, and with it its PATH entry, before the second half
    // sets a PATH without any opener.
    const FakeOpener opener;
    EXPECT_EQ(plugin.open_url("http://example.org"), "✅ 已在浏览器中打开: http://example.org");
    ASSERT_TRUE(opener.wait_opened());
    EXPECT_EQ(opener.opened(), "http://example.org");
  }
  const TempDir no_opener;
  const ScopedEnv path("PATH", no_opener.path().string());
  // The failure happens inside the posted call but still comes back as the tool's own result.
  EXPECT_EQ(plugin.open_url("example.org"), "❌ 无法打开浏览器: 在 PATH 中找不到 xdg-open");
}

TEST(OpenUrl, WithABusyUiThreadReturnsAndTheBrowserOpensLater) {
  const FakeOpener opener;
  // Holds posted calls until drain() is run, like a UI thread busy with other work. It is created
  // outside the block so that it outlives the plugin.
  const auto window = std::make_shared<QueuedRootWindow>();
  {
    BrowserPlugin plugin;
    plugin.set_root_window(window);
    // The wording says "opening", not "opened", because nothing has run yet when the tool returns.
    EXPECT_EQ(plugin.open_url("example.org"), "✅ 正在打开浏览器: https://example.org");
  }
  // The tool and its plugin are gone; the task still runs, into the record it shares.
  EXPECT_EQ(window->drain(), 1U);
  ASSERT_TRUE(opener.wait_opened());
  EXPECT_EQ(opener.opened(), "https://example.org");
}

TEST(OpenUrl, AWindowThatIsGoneIsAFailureText) {
  const auto window = std::make_shared<QueuedRootWindow>();
  // The window object still exists here; it is its event loop that no longer takes calls, and the
  // tool turns that error into text.
  window->close();
  BrowserPlugin plugin;
  plugin.set_root_window(window);
  EXPECT_EQ(plugin.open_url("example.org"), "❌ 无法打开浏览器: main thread is not in main loop");
}

TEST(ScreenshotUrl, TakesTheNormalisedAddressToTheScreenshotTaker) {
  const TempDir no_browsers;
  const ScopedEnv path("PATH", no_browsers.path().string());
  const ScopedEnv chromium("QUORVEL_CHROMIUM", std::nullopt);
  const ScopedEnv chromedriver("QUORVEL_CHROMEDRIVER", std::nullopt);
  LogCapture log;
  BrowserPlugin plugin;
  plugin.on_load(log.callback());
  // Pictures go to the screenshot directory; none is taken without a browser.
  const std::string shot = (resource_base_dir().parent_path() / "agent_workspace" / "shot.png").string();
  // A wait of 0 seconds is given. The call still fails for want of a browser, so the test relies
  // on the log line written before that point.
  EXPECT_TRUE(plugin.screenshot_url("example.invalid/page", shot, 0).starts_with("❌"));
  ASSERT_FALSE(log.entries().empty());
  EXPECT_EQ(log.entries().front(),
            (testing::LogEntry{"📸 开始截图: https://example.invalid/page -> " + shot, "INFO"}));
}

TEST(BrowserPluginDefinition, OffersItsFiveToolsAsDeclared) {
  // Builds the plugin from the registry by module name and position, so moving it from the second
  // place in the member list breaks this test.
  const PluginPtr plugin = builtin_modules().at("plugins.browser_plugin").members.at(1).construct();
  EXPECT_EQ(plugin->name(), "Browser Controller");
  EXPECT_EQ(plugin->description(), "用于浏览器操作：打开网页、获取网页内容、提取文本等。");
  EXPECT_TRUE(plugin->provides_set_root_window());
  // Wraps a name, description and parameters in the envelope that all five definitions share.
  const auto tool = [](const char* name, const char* description, Json properties, Json required) {
    return Json{{"type", "function"},
                {"function",
                 {{"name", name},
                  {"description", description},
                  {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}};
  };
  // Shared by the last three tools, whose address parameter has no description.
  const Json url = {{"type", "string"}};
  // Parameters with a default, such as wait_seconds and max_length, are left out of the required
  // list. The tools must come in this order, since arrays compare by position.
  const Json expected = Json::array(
      {tool("open_url",
            "在系统默认浏览器中打开一个网址。这个工具会实际打开浏览器窗口并显示网页，用户可以看到并与之交互。"
            "如果需要获取网页内容而不打开浏览器，请使用 fetch_url_content。",
            {{"url",
              {{"type", "string"},
               {"description",
                "完整的网址，例如 https://www.example.com 或 https://www.example.com/search?q=weather"}}}},
            Json::array({"url"})),
       tool("screenshot_url", "打开网页并截图保存为图片文件。这个工具会打开浏览器、加载网页、然后截图保存。",
            {{"url", {{"type", "string"}, {"description", "要截图的网页URL"}}},
             {"file_path",
              {{"type", "string"}, {"description", "保存截图的文件路径，例如 'a.png' 或 'screenshot.png'"}}},
             {"wait_seconds",
              {{"type", "integer"}, {"default", 2}, {"description", "等待页面加载的秒数，默认2秒"}}}},
            Json::array({"url", "file_path"})),
       tool("fetch_url_content", "获取网页的HTML内容（不打开浏览器）",
            {{"url", url},
             {"max_length", {{"type", "integer"}, {"default", 50000}, {"description", "最大返回字符数"}}}},
            Json::array({"url"})),
       tool("extract_text_from_url", "从网页URL提取纯文本内容（去除HTML标签）",
            {{"url", url},
             {"max_length", {{"type", "integer"}, {"default", 10000}, {"description", "最大返回字符数"}}}},
            Json::array({"url"})),
       tool("check_url_status", "检查URL是否可访问（返回HTTP状态码）", {{"url", url}},
            Json::array({"url"}))});
  EXPECT_EQ(plugin->get_tools_definition(), expected);
}

// A page that sends a byte now and then ends at the limit of the whole call.
TEST(BrowserPluginDeadline, APageThatTricklesEndsAtTheLimitOfTheWholeCall) {
  testing::ScriptedChatServer trickling;
  trickling.enqueue(testing::Reply::sse_generator([] {
                      return std::optional<std::string>("x");
                    }).write_pause(std::chrono::milliseconds(30)));
  const BrowserPlugin impatient(std::chrono::milliseconds(600));
  EXPECT_EQ(impatient.fetch_url_content(trickling.url()),
            "❌ 获取网页内容失败: Request timed out: " + trickling.url() + " did not finish within 2.4 s");
}

}  // namespace
}  // namespace quorvel
