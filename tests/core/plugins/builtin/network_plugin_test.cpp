#include "core/plugins/builtin/network_plugin.h"

#include <gtest/gtest.h>

#include "core/plugins/plugin_loader.h"
#include "core/util/utf8.h"
#include "support/httpbin_server.h"
#include "support/page_server.h"
#include "support/scripted_chat_server.h"

namespace quorvel {
namespace {

using testing::HttpbinServer;
using testing::Page;
using testing::PageServer;

constexpr const char* kResultHead = "✅ 状态码: ";
constexpr const char* kFailure = "❌ 请求失败: ";

class NetworkPluginTest : public ::testing::Test {
 protected:
  // One server serves the whole suite: it starts before the first test and stops after the last,
  // so tests must not depend on state left in it.
  static void SetUpTestSuite() { httpbin_ = std::make_unique<HttpbinServer>(); }
  static void TearDownTestSuite() { httpbin_.reset(); }

  static std::string bin(const std::string& path) { return httpbin_->url(path); }

  // httpbin's echo of the request, read back from a "200" result.
  static Json echo(const std::string& result) {
    // The function returns a value, so a fatal ASSERT can't be used here. After a wrong head is
    // recorded, execution still reaches the parse, which may throw on text that isn't JSON.
    const std::string head = std::string(kResultHead) + "200\n响应:\n";
    EXPECT_TRUE(result.starts_with(head)) << result;
    return Json::parse(result.substr(head.size()));
  }

  static std::unique_ptr<HttpbinServer> httpbin_;
  NetworkPlugin plugin_;
};

std::unique_ptr<HttpbinServer> NetworkPluginTest::httpbin_;

TEST_F(NetworkPluginTest, ErrorStatusesAreResultsWithTheirBodies) {
  PageServer pages;
  pages.serve(
      "/missing",
      Page{.status = 404, .content_type = "text/html", .body = "<h1>没有这个页面</h1>", .headers = {}});
  pages.serve("/broken", Page{.status = 500, .content_type = "text/plain", .body = "boom", .headers = {}});
  EXPECT_EQ(plugin_.http_get(pages.url("/missing")), "✅ 状态码: 404\n响应:\n<h1>没有这个页面</h1>");
  EXPECT_EQ(plugin_.http_get(pages.url("/broken")), "✅ 状态码: 500\n响应:\nboom");
}

TEST_F(NetworkPluginTest, HeadAnswersWithAnEmptyBodyPart) {
  EXPECT_EQ(plugin_.http_request("HEAD", bin("/get")), "✅ 状态码: 200\n响应:\n");
}

// Covers a chain of two GET redirects and a 307, which requires the client to repeat the same
// method and body. The JSON reaching /put shows that neither was lost on the way.
TEST_F(NetworkPluginTest, RedirectsAreFollowedForEveryMethod) {
  EXPECT_EQ(echo(plugin_.http_get(bin("/redirect/2")))["url"], bin("/get"));
  EXPECT_EQ(
      echo(plugin_.http_request("PUT", bin("/redirect-to?url=/put&status_code=307"), {{"k", "v"}}))["json"],
      (Json{{"k", "v"}}));
}

TEST_F(NetworkPluginTest, ParamsFollowTheExistingQueryInFormEncoding) {
  // The fragment "#part" is dropped, "q=old" stays first, and the parameters follow in the order
  // written: page, text, flag. In the text value the space becomes "+", "&" becomes %26, "="
  // becomes %3D and "/" becomes %2F, so the value can't split the query.
  const Json seen = echo(plugin_.http_get(bin("/get?q=old#part"), nullptr,
                                          {{"page", 2}, {"text", "a b&c=d/中"}, {"flag", true}}));
  EXPECT_EQ(seen["url"], bin("/get?q=old&page=2&text=a+b%26c%3Dd%2F中&flag=true"))
      << "httpbin shows the non-ASCII bytes decoded";
  EXPECT_EQ(seen["args"], (Json{{"flag", "true"}, {"page", "2"}, {"q", "old"}, {"text", "a b&c=d/中"}}));
  // A URL ending in a bare "?" must not gain a stray "&" before the first parameter.
  EXPECT_EQ(echo(plugin_.http_get(bin("/get?"), nullptr, {{"page", 2}}))["url"], bin("/get?page=2"));
}

TEST_F(NetworkPluginTest, HeadersAreAddedAndValuesThatAreNotTextGoAsJson) {
  // The name goes in as "user-agent" but is looked up as "User-Agent" because httpbin normalises
  // the case of header names in its echo.
  const Json headers = echo(plugin_.http_get(
      bin("/headers"), {{"X-Count", 5}, {"X-Flag", false}, {"user-agent", "probe"}}))["headers"];
  EXPECT_EQ(headers["X-Count"], "5");
  EXPECT_EQ(headers["X-Flag"], "false");
  EXPECT_EQ(headers["User-Agent"], "probe");
}

TEST_F(NetworkPluginTest, JsonBodiesAndTheirContentType) {
  struct Case {
    std::string label;
    // The lambdas capture the local url by reference and run later in the loop, so url must
    // outlive the table.
    std::function<std::string()> call;
    std::string method;
    std::string data;
    Json content_type;  // null: none sent
  };
  const std::string url = bin("/anything");
  const Case cases[] = {
      {"post without data", [&] { return plugin_.http_post(url); }, "POST", "{}", "application/json"},
      {"post with data",
       [&] {
         return plugin_.http_post(url, {{"名字", "值"}, {"n", 1}});
       },
       "POST", "{\"名字\":\"值\",\"n\":1}", "application/json"},
      {"lower-case content-type kept",
       [&] {
         // A caller's content type replaces the default even though its name is in lower case.
         // Header names have to be compared without regard to case, or the default would be sent
         // as well.
         return plugin_.http_post(url, {{"a", 1}}, {{"content-type", "text/plain"}});
       },
       "POST", "{\"a\":1}", "text/plain"},
      {"put",
       [&] {
         return plugin_.http_request("PUT", url, Json::array({1, 2}));
       },
       "PUT", "[1,2]", "application/json"},
      {"patch without data", [&] { return plugin_.http_request("PATCH", url); }, "PATCH", "{}",
       "application/json"},
      {"delete with data",
       [&] {
         // Data given for DELETE, and for OPTIONS below, is left out of the request, and no
         // content type is sent either.
         return plugin_.http_request("DELETE", url, {{"a", 1}});
       },
       "DELETE", "", nullptr},
      {"options",
       [&] {
         return plugin_.http_request("OPTIONS", url, {{"a", 1}});
       },
       "OPTIONS", "", nullptr},
      {"lower-case post is sent as POST without a body",
       [&] {
         // Whether a body is attached depends on the method exactly as spelled. "post" therefore
         // loses its data, although the server sees POST.
         return plugin_.http_request("post", url, {{"a", 1}});
       },
       "POST", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string result = c.call();
    if (c.method == "OPTIONS") {  // httpbin answers OPTIONS itself, without an echo
      EXPECT_EQ(result, "✅ 状态码: 200\n响应:\n");
      continue;
    }
    const Json seen = echo(result);
    EXPECT_EQ(seen["method"], c.method);
    EXPECT_EQ(seen["data"], c.data);
    // value() yields null when the header is absent, which matches the nullptr in the cases that
    // expect no content type.
    EXPECT_EQ(seen["headers"].value("Content-Type", Json()), c.content_type);
  }
}

TEST_F(NetworkPluginTest, EmptyValuesOfAnyKindStandForTheEmptyObject) {
  // These are the values Python treats as false. Each is passed for data and headers, then for
  // headers and params, and must act like {} instead of raising the "must be a JSON object" error
  // that a non-empty array or string gets.
  for (const Json& empty :
       {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
    SCOPED_TRACE(empty.dump());
    const Json posted = echo(plugin_.http_post(bin("/post"), empty, empty));
    EXPECT_EQ(posted["data"], "{}");
    EXPECT_EQ(echo(plugin_.http_get(bin("/get"), empty, empty))["url"], bin("/get"));
  }
}

TEST_F(NetworkPluginTest, LongBodiesAreCutAt5000CharactersWithoutAMark) {
  std::string body;
  // Alternates a three-byte and a one-byte character, giving 6000 characters in 12000 bytes. A cut
  // at 5000 characters keeps 10000 bytes, whereas a cut at 5000 bytes would keep only 2500
  // characters, so the two can't be confused.
  for (int i = 0; i < 6000; ++i) body += i % 2 == 0 ? "中" : "a";
  PageServer pages;
  pages.serve("/long",
              Page{.status = 200, .content_type = "text/plain; charset=utf-8", .body = body, .headers = {}});
  EXPECT_EQ(plugin_.http_get(pages.url("/long")),
            "✅ 状态码: 200\n响应:\n" + utf8::first_code_points(body, 5000));
}

TEST_F(NetworkPluginTest, RequestsThatCannotBeMadeEndInTheFailureText) {
  PageServer pages;
  pages.hang("/silent");
  testing::ScriptedChatServer trickling;
  trickling.enqueue(testing::Reply::sse_generator([] {
                      return std::optional<std::string>("x");
                    }).write_pause(std::chrono::milliseconds(30)));
  const NetworkPlugin impatient(std::chrono::milliseconds(300));
  struct Case {
    std::string label;
    std::function<std::string()> call;
    std::string message;  // empty: any description
  };
  const Case cases[] = {
      {"no scheme", [&] { return plugin_.http_get("example.com"); },
       "Invalid URL 'example.com': no scheme supplied (http:// or https://)"},
      {"local file", [&] { return plugin_.http_get("file:///etc/passwd"); },
       "Invalid URL 'file:///etc/passwd': the scheme 'file' is not fetched, only http and https are"},
      {"redirect to a local file",
       [&] { return plugin_.http_get(bin("/redirect-to?url=file:///etc/passwd")); },
       "Invalid URL 'file:///etc/passwd': the scheme 'file' is not fetched, only http and https are"},
      {"line break in a header",
       [&] {
         return plugin_.http_post(bin("/post"), nullptr, {{"X-A", "1\r\nX-Injected: 2"}});
       },
       "Invalid line break or NUL in the value of header 'X-A': '1\\r\\nX-Injected: 2'"},
      {"space in the host", [&] { return plugin_.http_get("http://exa mple.com/"); }, ""},
      {"no host", [&] { return plugin_.http_get("http://"); }, ""},
      {"params not an object", [&] { return plugin_.http_get(bin("/get"), nullptr, Json::array({1})); },
       "'params' must be a JSON object"},
      {"headers not an object", [&] { return plugin_.http_post(bin("/post"), nullptr, "x"); },
       "'headers' must be a JSON object"},
      {"method that is no token", [&] { return plugin_.http_request("GET /x", bin("/get")); },
       "Invalid HTTP method 'GET /x'"},
      {"silent server", [&] { return impatient.http_get(pages.url("/silent")); },
       "Read timed out: no data from " + pages.url("/silent") + " for 0.3 s"},
      {"a byte now and then", [&] { return impatient.http_get(trickling.url()); },
       "Request timed out: " + trickling.url() + " did not finish within 1.2 s"},
      {"NUL in the address", [&] { return plugin_.http_get(bin("/get") + std::string("\0/other", 7)); },
       "网址中含有空字符 (NUL)，已拒绝请求"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string result = c.call();
    ASSERT_TRUE(result.starts_with(kFailure)) << result;
    if (!c.message.empty()) {
      EXPECT_EQ(result, kFailure + c.message);
    }
  }
}

// Through the tool map, as the engine calls the tools: a value of the wrong JSON type is a failed
// request, never an engine error.
TEST_F(NetworkPluginTest, ArgumentsOfTheWrongTypeEndInTheFailureText) {
  const ToolMap tools = plugin_.get_tools_map();
  struct Case {
    std::string tool;
    Json arguments;
    std::string error;
  };
  // The messages use Python's type names: 8080 is int, an array is list, true is bool and null is
  // NoneType. The headers case gets the same message as a direct call, without the tool name in
  // front.
  const Case cases[] = {
      {"http_get", {{"url", 8080}}, "http_get() argument 'url' must be str, not int"},
      {"http_post",
       {{"url", Json::array({bin("/post")})}},
       "http_post() argument 'url' must be str, not list"},
      {"http_request",
       {{"method", true}, {"url", bin("/get")}},
       "http_request() argument 'method' must be str, not bool"},
      {"http_request",
       {{"method", "GET"}, {"url", nullptr}},
       "http_request() argument 'url' must be str, not NoneType"},
      {"http_get", {{"url", bin("/get")}, {"headers", "X-A: 1"}}, "'headers' must be a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump());
    EXPECT_EQ(tools.at(c.tool)(c.arguments), kFailure + c.error);
  }
}

// Uses a suite name of its own instead of the fixture, so it needs no server. The plugin is built
// from the second member registered for its module, so reordering that list breaks this test.
TEST(NetworkPluginDefinition, OffersItsThreeToolsAsDeclared) {
  const PluginPtr plugin = builtin_modules().at("plugins.network_plugin").members.at(1).construct();
  EXPECT_EQ(plugin->name(), "Network Request");
  EXPECT_EQ(plugin->description(), "用于发送HTTP请求：GET、POST、PUT、DELETE等，调用REST API。");
  // The declared default {} agrees with how the calls treat a missing or empty value.
  const auto object_param = [](const char* description) {
    return Json{{"type", "object"}, {"default", Json::object()}, {"description", description}};
  };
  const Json headers = object_param("请求头（JSON对象）");
  const Json params = object_param("URL参数（JSON对象）");
  const Json data = object_param("请求体数据（JSON对象）");
  const Json url = {{"type", "string"}};
  const auto tool = [](const char* name, const char* description, Json properties, Json required) {
    return Json{{"type", "function"},
                {"function",
                 {{"name", name},
                  {"description", description},
                  {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}};
  };
  // JSON arrays compare by position, so the order of the tools, of the enum entries and of the
  // required names is part of what is checked.
  const Json expected = Json::array(
      {tool("http_get", "发送HTTP GET请求", {{"url", url}, {"headers", headers}, {"params", params}},
            Json::array({"url"})),
       tool("http_post", "发送HTTP POST请求", {{"url", url}, {"data", data}, {"headers", headers}},
            Json::array({"url"})),
       tool("http_request", "发送自定义HTTP请求（支持所有方法）",
            {{"method",
              {{"type", "string"}, {"enum", {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}}}},
             {"url", url},
             {"data", data},
             {"headers", headers},
             {"params", params}},
            Json::array({"method", "url"}))});
  EXPECT_EQ(plugin->get_tools_definition(), expected);
}

}  // namespace
}  // namespace quorvel
