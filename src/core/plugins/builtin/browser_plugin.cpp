#include "core/plugins/builtin/browser_plugin.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/platform/browser_opener.h"
#include "core/platform/web_request.h"
#include "core/plugins/builtin/page_screenshot.h"
#include "core/plugins/tool_error.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr int kOpenPolls = 20;
constexpr auto kOpenPollInterval = std::chrono::milliseconds(100);

// What the UI-thread task of one open_url call reports. Both sides own it, so a task that runs
// after the tool stopped waiting still writes into live memory.
struct OpenOutcome {
  // Guards the three fields below, which the UI thread writes and the tool thread polls.
  std::mutex mutex;
  bool success = false;
  // Stays empty on success and while the task has not run yet; `done` tells those two cases apart.
  std::optional<std::string> error;
  bool done = false;
};

// The first `max_length` characters, or all but the last -`max_length` when it is negative.
std::string leading_characters(const std::string& text, std::int64_t max_length, std::size_t length) {
  if (max_length >= 0) return utf8::first_code_points(text, static_cast<std::size_t>(max_length));
  // With a text of 10 characters, -3 keeps the first 7, while -20 would drop more than there is
  // and keeps none.
  const auto dropped = static_cast<std::size_t>(-max_length);
  return utf8::first_code_points(text, length > dropped ? length - dropped : 0);
}

// Fetches a page for the two reading tools. Error statuses are thrown as WebRequestError, so the
// callers' failure_as_text handles them like a failed connection.
std::string get_page_text(const std::string& url, std::chrono::milliseconds timeout) {
  WebRequest request;
  request.url = url;
  request.headers = {{"User-Agent", kUserAgent}};
  request.connect_timeout = timeout;
  request.read_timeout = timeout;
  const WebResponse response = perform_web_request(request);
  // A 404 or 503 page has a body too; without this test it would be returned to the model as if it
  // were the wanted content.
  if (response.status >= 400 && response.status <= 599)
    throw WebRequestError(status_failure_message(response));
  return response.text();
}

// Every run of white space made one blank, none at the ends. Words are copied whole: a page is
// mostly words, and decoding each character would cost more than the patterns above.
std::string folded_white_space(std::string_view html) {
  std::string text;
  // The result is never longer than the input, since each blank written stands for at least one
  // byte of white space, so one allocation is enough.
  text.reserve(html.size());
  constexpr auto kNone = std::string_view::npos;
  std::size_t word_start = kNone;
  // Copies the pending word, if there is one, from `word_start` up to `at`. With no word pending
  // it does nothing, which is how runs of white space and white space at either end vanish.
  const auto end_word = [&](std::size_t at) {
    if (word_start == kNone) return;
    // The blank goes in front of each word but the first, so none is left at the end: "  a \n b "
    // becomes "a b".
    if (!text.empty()) text.push_back(' ');
    text.append(html, word_start, at - word_start);
    word_start = kNone;
  };
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t start = pos;
    const auto byte = static_cast<unsigned char>(html[pos]);
    // For a multi-byte character decode_next moves `pos` past it; an ASCII byte is classified
    // directly and the next line steps over it. Exactly one of the two advances happens, or the
    // loop would stall or skip.
    const bool space = byte < 0x80 ? utf8::is_space(byte) : utf8::is_space(utf8::decode_next(html, pos));
    if (byte < 0x80) ++pos;
    if (space) {
      // The word ends at `start`, because `pos` is already behind the white space character.
      end_word(start);
    } else if (word_start == kNone) {
      word_start = start;
    }
  }
  // A text that does not end in white space still has its last word pending here.
  end_word(html.size());
  return text;
}

// A whole number for an integer argument. Models often quote numbers or give them a fraction
// ("5000", 5000.0); either form of a whole number is taken as it stands. Anything else fails with
// the type error of the argument, which the tools turn into their own failure texts.
std::int64_t whole_number(const ToolArgs& args, const std::string& name) {
  const Json& value = args.json(name);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // The upper bound is exclusive because 2^63 itself does not fit an int64, while -2^63 does.
    // NaN fails the equality and the infinities fail the range, so the cast is always defined.
    if (std::trunc(number) == number && number >= -kLimit && number < kLimit)
      return static_cast<std::int64_t>(number);
  } else if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    while (!text.empty() && utf8::is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && utf8::is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // std::from_chars accepts a minus sign but no plus sign, so "+50" is reduced to "50" first.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must use up the whole text: "5000" passes, while "12abc", "5000.0" in quotes, an
    // empty text or a value beyond int64 falls through.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return number;
  }
  // Reached by plain JSON integers and by everything the branches above did not accept; the strict
  // accessor returns the former and reports the latter.
  return args.integer(name);
}

}  // namespace

std::string html_to_text(std::string html) {
  // The flags ignore case and let the dot match line breaks, and the lazy `.*?` stops at the first
  // closing tag, so text between two scripts survives. The patterns are static, so they are
  // compiled once.
  static const RE2 kScript(R"((?is)<script[^>]*>.*?</script>)");
  static const RE2 kStyle(R"((?is)<style[^>]*>.*?</style>)");
  static const RE2 kTag(R"(<[^>]+>)");
  // Scripts and styles must go before the general tag pattern. Stripping the tags first would
  // remove the markers and leave the code between them in the text.
  RE2::GlobalReplace(&html, kScript, "");
  RE2::GlobalReplace(&html, kStyle, "");
  RE2::GlobalReplace(&html, kTag, "");
  return folded_white_space(html);
}

BrowserPlugin::BrowserPlugin(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::string BrowserPlugin::description() const {
  return "用于浏览器操作：打开网页、获取网页内容、提取文本等。";
}

std::string BrowserPlugin::_normalize_url(const std::string& url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  return "https://" + url;
}

// An argument of the wrong JSON type ends in the tool's own failure text, like any other failure of
// the tool; integer arguments first take whole numbers written as text or with a fraction.
ToolSet BrowserPlugin::tools(ToolsFor /*purpose*/) {
  ToolSet tools;
  tools.add(
      {"open_url",
       "在系统默认浏览器中打开一个网址。这个工具会实际打开浏览器窗口并显示网页，用户可以看到并与之交互。"
       "如果需要获取网页内容而不打开浏览器，请使用 fetch_url_content。",
       {Param::string("url").describe(
           "完整的网址，例如 https://www.example.com 或 https://www.example.com/search?q=weather")},
       [this](const ToolArgs& a) {
         return failure_as_text("❌ 无法打开浏览器: ", [&] { return open_url(a.text("url")); });
       }},
      ToolEffect::reads());
  tools.add(
      {"screenshot_url",
       "打开网页并截图保存为图片文件。这个工具会打开浏览器、加载网页、然后截图保存。",
       {Param::string("url").describe("要截图的网页URL"),
        Param::string("file_path").describe("保存截图的文件路径，例如 'a.png' 或 'screenshot.png'"),
        Param::integer("wait_seconds").advertised(2).describe("等待页面加载的秒数，默认2秒").fallback(2)},
       [this](const ToolArgs& a) {
         std::string failure;
         try {
           return screenshot_url(a.text("url"), a.text("file_path"), whole_number(a, "wait_seconds"));
         } catch (const std::exception& error) {
           failure = std::string("❌ 截图失败: ") + error.what();
         }
         // Every failure of this tool is logged as well as returned.
         if (log) log(failure, level::kError);
         return failure;
       }},
      ToolEffect::reads());
  tools.add({"fetch_url_content",
             "获取网页的HTML内容（不打开浏览器）",
             {Param::string("url"),
              Param::integer("max_length").advertised(50000).describe("最大返回字符数").fallback(50000)},
             [this](const ToolArgs& a) {
               return failure_as_text("❌ 获取网页内容失败: ", [&] {
                 return fetch_url_content(a.text("url"), whole_number(a, "max_length"));
               });
             }},
            ToolEffect::reads());
  tools.add({"extract_text_from_url",
             "从网页URL提取纯文本内容（去除HTML标签）",
             {Param::string("url"),
              Param::integer("max_length").advertised(10000).describe("最大返回字符数").fallback(10000)},
             [this](const ToolArgs& a) {
               return failure_as_text("❌ 提取文本失败: ", [&] {
                 return extract_text_from_url(a.text("url"), whole_number(a, "max_length"));
               });
             }},
            ToolEffect::reads());
  tools.add({"check_url_status",
             "检查URL是否可访问（返回HTTP状态码）",
             {Param::string("url")},
             [this](const ToolArgs& a) {
               // Only the address is checked here: the tool itself lets errors other than the
               // request's own reach the engine.
               std::string url;
               try {
                 url = a.text("url");
               } catch (const ToolError& error) {
                 return std::string("❌ 无法访问URL: ") + error.what();
               }
               return check_url_status(url);
             }},
            ToolEffect::reads());
  return tools;
}

std::string BrowserPlugin::open_url(const std::string& url) const {
  const std::string address = _normalize_url(url);
  return failure_as_text("❌ 无法打开浏览器: ", [&] {
    // The pointer is fetched once and held for the whole call, so a later set_root_window does not
    // affect a task being posted.
    const RootWindowPtr root_window = root_window_.get();
    if (!root_window) {
      // Without a main window there is no UI thread to go through, so the browser is opened on the
      // calling thread and the outcome is known at once.
      open_in_default_browser(address);
      return "✅ 已在浏览器中打开: " + address;
    }
    const auto outcome = std::make_shared<OpenOutcome>();
    // The task captures the outcome pointer and the address by value, since it may run after this
    // call has returned.
    root_window->after(0, [outcome, address] {
      std::optional<std::string> error;
      try {
        open_in_default_browser(address);
      } catch (const std::exception& failure) {
        // Caught inside the task because an exception thrown there would surface in the window's
        // event loop, not in the waiting tool.
        error = failure.what();
      }
      // Locked only after the browser call has finished, so a slow start does not block the
      // polling thread on the mutex.
      const std::lock_guard lock(outcome->mutex);
      outcome->success = !error;
      outcome->error = std::move(error);
      outcome->done = true;
    });
    // 20 polls with 100 ms between them give the limit of 2 seconds. A task that finishes early
    // ends the wait at the next poll.
    for (int poll = 0; poll < kOpenPolls; ++poll) {
      {
        const std::lock_guard lock(outcome->mutex);
        // The inner scope releases the lock before the sleep; holding it while sleeping would keep
        // the task from reporting.
        if (outcome->done) break;
      }
      std::this_thread::sleep_for(kOpenPollInterval);
    }
    // Three answers are possible: opened, failed with a message, or still opening. The last covers
    // a task that has not finished in time, and also a failure whose message is empty.
    const std::lock_guard lock(outcome->mutex);
    if (outcome->success) return "✅ 已在浏览器中打开: " + address;
    if (outcome->error && !outcome->error->empty()) return "❌ 无法打开浏览器: " + *outcome->error;
    return "✅ 正在打开浏览器: " + address;
  });
}

std::string BrowserPlugin::screenshot_url(const std::string& url, const std::string& file_path,
                                          std::int64_t wait_seconds) const {
  return take_page_screenshot(_normalize_url(url), file_path, wait_seconds, log);
}

std::string BrowserPlugin::fetch_url_content(const std::string& url, std::int64_t max_length) const {
  return failure_as_text("❌ 获取网页内容失败: ", [&] {
    std::string content = get_page_text(_normalize_url(url), timeout_);
    const std::size_t length = utf8::code_point_count(content);
    // The sign is tested first, so the cast only sees non-negative limits. A negative limit takes
    // the cut and its note whatever the length of the page.
    if (max_length < 0 || length > static_cast<std::size_t>(max_length)) {
      content = leading_characters(content, max_length, length) +
                "\n\n... (内容过长，已截断，原始长度: " + std::to_string(length) + " 字符)";
    }
    // `length` was taken before the cut, so the heading gives the size of the whole page even when
    // less of it follows.
    return "✅ 成功获取网页内容 (" + std::to_string(length) + " 字符):\n\n" + content;
  });
}

std::string BrowserPlugin::extract_text_from_url(const std::string& url, std::int64_t max_length) const {
  return failure_as_text("❌ 提取文本失败: ", [&] {
    std::string text = html_to_text(get_page_text(_normalize_url(url), timeout_));
    const std::size_t length = utf8::code_point_count(text);
    if (max_length < 0 || length > static_cast<std::size_t>(max_length)) {
      text = leading_characters(text, max_length, length) +
             "\n\n... (文本过长，已截断，原始长度: " + std::to_string(length) + " 字符)";
    }
    // Counted afresh here: after a cut this number covers the kept text plus the note, and the
    // original length stands in the note.
    return "✅ 提取的文本内容 (" + std::to_string(utf8::code_point_count(text)) + " 字符):\n\n" + text;
  });
}

std::string BrowserPlugin::check_url_status(const std::string& url) const {
  const std::string address = _normalize_url(url);
  WebRequest request;
  // HEAD asks for the status and headers without the body, which is all this tool reports.
  request.method = "HEAD";
  request.url = address;
  request.headers = {{"User-Agent", kUserAgent}};
  request.connect_timeout = timeout_;
  request.read_timeout = timeout_;
  try {
    const WebResponse response = perform_web_request(request);
    // A status such as 404 is an answer, not a failure, so unlike get_page_text this does not test
    // for error codes.
    return "✅ URL状态: " + std::to_string(response.status) + " " + response.reason +
           "\n最终URL: " + response.url;
  } catch (const WebRequestError& error) {
    return std::string("❌ 无法访问URL: ") + error.what();
  }
}

}  // namespace quorvel
