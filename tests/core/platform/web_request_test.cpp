#include "core/platform/web_request.h"

#include <gtest/gtest.h>

#include "core/util/cancellation.h"
#include "core/util/json.h"
#include "support/httpbin_server.h"
#include "support/page_server.h"
#include "support/scripted_chat_server.h"

namespace quorvel {
namespace {

using testing::HttpbinServer;
using testing::Page;
using testing::PageServer;

class WebRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { httpbin_ = std::make_unique<HttpbinServer>(); }
  static void TearDownTestSuite() { httpbin_.reset(); }

  static std::string bin(const std::string& path) { return httpbin_->url(path); }

  static WebRequest request(std::string url, std::string method = "GET") {
    WebRequest made;
    made.method = std::move(method);
    made.url = std::move(url);
    return made;
  }

  static std::string failure_of(const WebRequest& made) {
    try {
      perform_web_request(made);
    } catch (const WebRequestError& error) {
      return error.what();
    }
    return "no failure";
  }

  // What httpbin saw of the request, from its echo.
  static Json echo(const WebRequest& made) { return Json::parse(perform_web_request(made).body); }

  static std::unique_ptr<HttpbinServer> httpbin_;
};

std::unique_ptr<HttpbinServer> WebRequestTest::httpbin_;

TEST_F(WebRequestTest, RefusesWhatIsNotAnHttpRequestBeforeSendingIt) {
  struct Case {
    std::string url;
    std::pair<std::string, std::string> header;
    std::string message;
  };
  const std::pair<std::string, std::string> fine{"X-Fine", "1"};
  const Case cases[] = {
      {"example.com/page", fine, "Invalid URL 'example.com/page': no scheme supplied (http:// or https://)"},
      {"file:///etc/passwd", fine,
       "Invalid URL 'file:///etc/passwd': the scheme 'file' is not fetched, only http and https are"},
      {"FTP://example.com/", fine,
       "Invalid URL 'FTP://example.com/': the scheme 'ftp' is not fetched, only http and https are"},
      {bin("/headers"),
       {"X-Split", "a\r\nX-Injected: 1"},
       "Invalid line break or NUL in the value of header 'X-Split': 'a\\r\\nX-Injected: 1'"},
      {bin("/headers"),
       {"X-Split", "a\nb"},
       "Invalid line break or NUL in the value of header 'X-Split': 'a\\nb'"},
      {bin("/headers"), {"X-Bad: 1\r\nX-Injected", "1"}, "Invalid header name 'X-Bad: 1\\r\\nX-Injected'"},
      {bin("/headers"), {"", "1"}, "Invalid header name ''"},
      {bin("/get") + std::string("\0.evil.example", 14), fine, "网址中含有空字符 (NUL)，已拒绝请求"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.header.first);
    WebRequest made = request(c.url);
    made.headers = {c.header};
    EXPECT_EQ(failure_of(made), c.message);
  }
}

TEST_F(WebRequestTest, AddressesCurlCannotUseFail) {
  for (const std::string url :
       {"http://", "http:///path", "http://exa mple.com/", "http://127.0.0.1:99999/"}) {
    SCOPED_TRACE(url);
    EXPECT_NE(failure_of(request(url)), "no failure");
  }
}

TEST_F(WebRequestTest, FollowsRedirectChainsToTheFinalAddress) {
  const WebResponse response = perform_web_request(request(bin("/redirect/3")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.url, bin("/get"));

  WebRequest bounded = request(bin("/redirect/5"));
  bounded.max_redirects = 3;
  EXPECT_EQ(failure_of(bounded), "Exceeded 3 redirects.");
}

TEST_F(WebRequestTest, NeverFollowsARedirectOutOfHttp) {
  for (const std::string target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(target);
    const std::string message = failure_of(request(bin("/redirect-to?url=" + target)));
    EXPECT_NE(message.find("Invalid URL '" + target + "'"), std::string::npos) << message;
  }
}

TEST_F(WebRequestTest, RedirectsChangeTheMethodTheWayBrowsersDo) {
  struct Case {
    int status;
    std::string method;
    std::string method_after;
    std::string data_after;
  };
  const Case cases[] = {
      {302, "POST", "GET", ""},           {303, "PUT", "GET", ""},
      {301, "POST", "GET", ""},           {301, "PUT", "PUT", ""},
      {307, "POST", "POST", "{\"a\":1}"}, {308, "PATCH", "PATCH", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    WebRequest made =
        request(bin("/redirect-to?url=/anything&status_code=" + std::to_string(c.status)), c.method);
    made.body = "{\"a\":1}";
    made.headers = {{"Content-Type", "application/json"}};
    const Json seen = echo(made);
    EXPECT_EQ(seen["method"], c.method_after);
    EXPECT_EQ(seen["data"], c.data_after);
  }
}

TEST_F(WebRequestTest, CredentialsStayWithTheirHost) {
  const std::string port = bin("").substr(bin("").rfind(':') + 1);
  WebRequest made = request(bin("/redirect-to?url=http://localhost:" + port + "/headers"));
  made.headers = {{"Authorization", "Bearer secret"}, {"X-Kept", "yes"}};
  const Json headers = echo(made)["headers"];
  EXPECT_FALSE(headers.contains("Authorization"));
  EXPECT_EQ(headers["X-Kept"], "yes");

  WebRequest same_host = request(bin("/redirect-to?url=/headers"));
  same_host.headers = {{"Authorization", "Bearer secret"}};
  EXPECT_EQ(echo(same_host)["headers"]["Authorization"], "Bearer secret");
}

TEST_F(WebRequestTest, CookiesLastForOneCallOnly) {
  EXPECT_EQ(echo(request(bin("/cookies/set?session=abc")))["cookies"], (Json{{"session", "abc"}}));
  EXPECT_EQ(echo(request(bin("/cookies")))["cookies"], Json::object());
}

TEST_F(WebRequestTest, HeadersReplaceDefaultsOfTheSameNameInAnyCase) {
  WebRequest made = request(bin("/headers"));
  made.headers = {{"user-agent", "probe/1"}, {"ACCEPT", "text/plain"}, {"X-Empty", ""}};
  const Json headers = echo(made)["headers"];
  EXPECT_EQ(headers["User-Agent"], "probe/1");
  EXPECT_EQ(headers["Accept"], "text/plain");
  EXPECT_EQ(headers["X-Empty"], "");
  EXPECT_EQ(echo(request(bin("/headers")))["headers"]["User-Agent"], "Quorvel/0.1");
}

TEST_F(WebRequestTest, BodiesGoOutAsGivenWithoutAFormLabel) {
  WebRequest made = request(bin("/anything"), "DELETE");
  made.body = "raw body";
  const Json seen = echo(made);
  EXPECT_EQ(seen["method"], "DELETE");
  EXPECT_EQ(seen["data"], "raw body");
  EXPECT_FALSE(seen["headers"].contains("Content-Type"));
}

TEST_F(WebRequestTest, HeadReadsNoBodyAndCompressedBodiesArriveDecoded) {
  const WebResponse head = perform_web_request(request(bin("/get"), "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(echo(request(bin("/gzip")))["gzipped"], true);
}

TEST_F(WebRequestTest, ErrorStatusesAreResponses) {
  const WebResponse response = perform_web_request(request(bin("/status/503")));
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(status_failure_message(response),
            "503 Server Error: SERVICE UNAVAILABLE for url: " + bin("/status/503"));
}

TEST_F(WebRequestTest, TooLargeBodiesAndSilentServersFail) {
  WebRequest large = request(bin("/bytes/5000"));
  large.max_body_bytes = 1000;
  EXPECT_EQ(failure_of(large), "Response body larger than 1000 bytes from " + bin("/bytes/5000"));

  PageServer pages;
  pages.hang("/silent");
  WebRequest silent = request(pages.url("/silent"));
  silent.read_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(failure_of(silent), "Read timed out: no data from " + pages.url("/silent") + " for 0.3 s");
}

// The read time-out is the longest wait for data, counted from the request; header bytes are data.
// The figures are a fifth of the tools' own (6 s, 6 s and 10 s), in the same proportions.
TEST(WebRequestTimeOut, EachWaitForDataHasTheWholeLimit) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds before_headers;
    milliseconds before_body;
    bool succeeds;
  };
  const milliseconds limit(2000);
  const Case cases[] = {
      {milliseconds(1200), milliseconds(1200), true},
      {milliseconds(0), milliseconds(1200), true},
      {milliseconds(0), milliseconds(3000), false},
      {milliseconds(3000), milliseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before_headers.count()) + " ms, " + std::to_string(c.before_body.count()) +
                 " ms");
    testing::ScriptedChatServer server;
    server.enqueue(
        testing::Reply::raw(200, "page").delay_headers(c.before_headers).stall_after(0, c.before_body));
    WebRequest made;
    made.url = server.url();
    made.connect_timeout = limit;
    made.read_timeout = limit;
    try {
      EXPECT_EQ(perform_web_request(made).body, "page");
      EXPECT_TRUE(c.succeeds);
    } catch (const WebRequestError& error) {
      EXPECT_FALSE(c.succeeds) << error.what();
      EXPECT_EQ(std::string(error.what()), "Read timed out: no data from " + server.url() + " for 2.0 s");
    }
  }
}

// A server that sends a byte now and then is never silent for long: the whole call has its limit,
// and the turn's abort ends it before that.
TEST(WebRequestTimeOut, ATricklingServerMeetsTheLimitOfTheWholeCallOrTheAbort) {
  const auto trickle = [] {
    return testing::Reply::sse_generator([] { return std::optional<std::string>("x"); })
        .write_pause(std::chrono::milliseconds(30));
  };
  {
    SCOPED_TRACE("the whole call's limit");
    testing::ScriptedChatServer server;
    server.enqueue(trickle());
    WebRequest made;
    made.url = server.url();
    made.read_timeout = std::chrono::milliseconds(1000);
    made.total_timeout = std::chrono::milliseconds(1500);
    try {
      perform_web_request(made);
      ADD_FAILURE() << "finished";
    } catch (const WebRequestError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Request timed out: " + server.url() + " did not finish within 1.5 s");
    }
  }
  {
    SCOPED_TRACE("the turn's abort");
    testing::ScriptedChatServer server;
    const CancellationToken abort;
    // Aborted once the first bytes have arrived: the transfer is under way.
    server.enqueue(trickle().on_write([abort](std::size_t writes) {
      if (writes == 1) abort.cancel();
    }));
    WebRequest made;
    made.url = server.url();
    made.read_timeout = std::chrono::hours(1);
    try {
      const CancellationScope scope(abort);
      perform_web_request(made);
      ADD_FAILURE() << "finished";
    } catch (const WebRequestError& error) {
      EXPECT_EQ(std::string(error.what()), "请求已中断");
    }
  }
}

// Authorization and Cookie go only where they were sent: to the same scheme, host and port.
TEST(WebRequestRedirect, CredentialsStayWithTheirOrigin) {
  struct Case {
    const char* name;
    bool to_other_port;
    std::string host;
    bool kept;
  };
  const Case cases[] = {
      {"same origin", false, "127.0.0.1", true},
      {"other port", true, "127.0.0.1", false},
      {"other host", false, "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedChatServer first;
    testing::ScriptedChatServer other;
    testing::ScriptedChatServer& target = c.to_other_port ? other : first;
    const std::string location = "http://" + c.host + ":" + std::to_string(target.port()) + "/next";
    first.enqueue(testing::Reply::raw(302, "", {{"Location", location}}));
    target.enqueue(testing::Reply::raw(200, "done"));
    WebRequest made;
    made.url = first.url();
    made.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "session=abc"}, {"X-Kept", "yes"}};
    EXPECT_EQ(perform_web_request(made).body, "done");
    const testing::RecordedRequest followed = target.requests().back();
    EXPECT_EQ(followed.path, "/next");
    EXPECT_EQ(followed.header("X-Kept"), "yes");
    EXPECT_EQ(followed.header("Authorization").has_value(), c.kept);
    EXPECT_EQ(followed.header("Cookie").has_value(), c.kept);
  }
}

TEST(WebResponseText, ReadsTheCharsetTheResponseNames) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"text/html; charset=GBK", "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7", "你好，世界"},
      {"text/html; charset=\"gb2312\"", "\xc4\xe3\xba\xc3", "你好"},
      {"text/html;charset=big5", "\xa7\x41\xa6\x6e", "你好"},
      {"text/plain; charset=ISO-8859-1", "caf\xe9 \xa9", "café ©"},
      {"text/html; charset=windows-1252", "\x93quoted\x94", "“quoted”"},
      {"text/html", "ok \xff end", "ok \xef\xbf\xbd end"},
      {"text/html; charset=utf-8", "中文 \xc3", "中文 \xef\xbf\xbd"},
      {"text/html; charset=no-such-charset", "中文", "中文"},
      {"text/html; charset=gbk", "\xc4\xe3\xff", "你\xef\xbf\xbd"},
  };
  PageServer pages;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/" + std::to_string(i);
    pages.serve(path, Page{.content_type = cases[i].content_type, .body = cases[i].body, .headers = {}});
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].content_type);
    WebRequest made;
    made.url = pages.url("/" + std::to_string(i));
    EXPECT_EQ(perform_web_request(made).text(), cases[i].text);
  }
}

}  // namespace
}  // namespace quorvel
