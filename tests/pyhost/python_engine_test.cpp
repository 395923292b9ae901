#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <thread>

#include "core/engine/agent_engine.h"
#include "plugin_sources.h"
#include "pyhost/python_host.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::TempDir;
using testing::tool_call;

// A main window handle whose posted work the test runs itself.
class QueueRootWindow : public RootWindow {
 public:
  // Only queues the work, whatever the delay, so a test can check that nothing has run yet before
  // it calls run_posted().
  void after(int /*delay_ms*/, std::function<void()> fn) override {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  void show_info(const std::string& title, const std::string& text) override {
    const std::lock_guard lock(mutex_);
    shown_.push_back(title + ": " + text);
  }
  // Takes the whole queue under the lock but runs it after releasing it: a callback may call
  // after() or show_info(), which lock the same non-recursive mutex and would deadlock. Work
  // posted by a callback waits for the next run_posted().
  void run_posted() {
    std::deque<std::function<void()>> posted;
    {
      const std::lock_guard lock(mutex_);
      posted.swap(posted_);
    }
    for (auto& fn : posted) fn();
  }
  std::vector<std::string> shown() {
    const std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Guards both posted_ and shown_, since plugin code may post from another thread than the one
  // that drains the queue.
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> shown_;
};

class PythonEngineTest : public ::testing::Test {
 protected:
  // The empty base file gives the engine a built-in plugin folder that holds no plugin, so the
  // plugin counts in the tests come from custom files alone.
  PythonEngineTest() { dir_.write("plugins/plugin_base.py", ""); }

  std::unique_ptr<AgentEngine> make_engine(const std::vector<fs::path>& files, RootWindowPtr root = nullptr) {
    std::vector<std::string> paths;
    for (const fs::path& file : files) paths.push_back(file.string());
    auto options = EngineOptions::with_plugins(
        {dir_.path() / "plugins", &fixture_modules_, python_plugin_file_loader()});
    options.client.retry.backoff_factor = 0.001;
    return std::make_unique<AgentEngine>(ModelEndpoint{"sk", server_.url(), "deepseek-chat"}, log_.callback(),
                                         std::move(root), paths, options);
  }

  // Runs one turn whose single tool round is `calls`, and returns the tool results in order.
  std::vector<std::string> run_tools(AgentEngine& engine, const Json& calls) {
    // The turn takes two replies: the first asks for the tools, and the second, plain text with no
    // tool call, ends the turn. Without it the engine's follow-up request would find no scripted
    // answer.
    server_.enqueue(Reply::tool_calls(calls));
    server_.enqueue(Reply::text("完成"));
    engine.process_message("开始");
    std::vector<std::string> results;
    // Reads the whole history, not just the last turn, so the results match `calls` one to one
    // only on an engine that has run no tools before.
    for (const Json& message : engine.chat_history()) {
      if (message["role"] == "tool") results.push_back(message["content"]);
    }
    return results;
  }

  static std::vector<std::string> names(const AgentEngine& engine) {
    std::vector<std::string> out;
    for (const PluginPtr& plugin : engine.plugins()) out.push_back(plugin->name());
    return out;
  }

  TempDir dir_;
  ModuleRegistry fixture_modules_;
  ScriptedChatServer server_;
  LogCapture log_;
};

// The plugin reports the name, Python type and value of each argument it gets, so one string
// comparison covers both the conversion and the member order.
TEST_F(PythonEngineTest, ArgumentsArriveAsPythonValuesAndDefinitionsKeepTheirMemberOrder) {
  const auto file = dir_.write("types.py", R"PY(
import json


class Types(BasePlugin):
    name = "Types"
    description = "参数类型"

    def get_tools_definition(self):
        return [{"type": "function",
                 "function": {"name": "describe", "description": "描述参数",
                              "parameters": {"type": "object",
                                             "properties": {"zeta": {"type": "string"},
                                                            "alpha": {"type": "integer", "default": 3}},
                                             "required": ["zeta"]}}}]

    def get_tools_map(self):
        return {"describe": self.describe}

    def describe(self, **arguments):
        return json.dumps([[key, type(value).__name__, value] for key, value in arguments.items()],
                          ensure_ascii=False)
)PY");
  auto engine = make_engine({file});
  // The values sit on the edges of the conversion: 18446744073709551615 is 2^64 - 1 and does not
  // fit a signed 64-bit integer, true must arrive as bool rather than int, and "mapping" has z
  // before a, which a sorting container would swap.
  const Json arguments = Json::parse(R"({"text": "héllo 世界 😀", "count": 42, "big": 18446744073709551615,
      "negative": -7, "ratio": 0.25, "yes": true, "no": false, "nothing": null,
      "items": [1, "二", []], "mapping": {"z": 1, "a": {"y": 2, "b": 3}}})");
  const auto results = run_tools(*engine, Json::array({tool_call("c1", "describe", arguments)}));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(
      results[0],
      R"([["text", "str", "héllo 世界 😀"], ["count", "int", 42], ["big", "int", 18446744073709551615], )"
      R"(["negative", "int", -7], ["ratio", "float", 0.25], ["yes", "bool", true], ["no", "bool", false], )"
      R"(["nothing", "NoneType", null], ["items", "list", [1, "二", []]], )"
      R"(["mapping", "dict", {"z": 1, "a": {"y": 2, "b": 3}}]])");
  // The definitions travel the other way, from Python to the request body. "zeta" stands before
  // "alpha" in the plugin, so any sorting on the way to the server would change this text.
  EXPECT_EQ(
      to_json_text(server_.requests()[0].json()["tools"]),
      R"([{"type":"function","function":{"name":"describe","description":"描述参数","parameters":)"
      R"({"type":"object","properties":{"zeta":{"type":"string"},"alpha":{"type":"integer","default":3}},)"
      R"("required":["zeta"]}}}])");
}

// Text of each width Python stores (ASCII, Latin-1, the rest of the first plane, beyond it) goes in
// and comes back unchanged, whichever names the calls pass in whichever order; a lone surrogate,
// which UTF-8 cannot carry, comes back as "?".
TEST_F(PythonEngineTest, TextOfEveryWidthAndEveryOrderOfNamesCrossesUnchanged) {
  const auto file = dir_.write("texts.py", R"PY(
import json


class Texts(BasePlugin):
    name = "Texts"
    description = "文本"

    def get_tools_definition(self):
        return [{"type": "function", "function": {"name": name, "description": name,
                                                  "parameters": {"type": "object", "properties": {}}}}
                for name in ("show", "lone")]

    def get_tools_map(self):
        return {"show": self.show, "lone": self.lone}

    def show(self, **arguments):
        return json.dumps([[k, [ord(c) for c in v]] for k, v in arguments.items()]) + " " + "".join(arguments.values())

    def lone(self):
        return "a\ud800b"
)PY");
  auto engine = make_engine({file});
  struct Case {
    Json arguments;
    std::string result;
  };
  const std::vector<Case> cases = {
      {{{"text", "plain"}}, R"([["text", [112, 108, 97, 105, 110]]] plain)"},
      {{{"text", "é"}}, R"([["text", [233]]] é)"},
      {{{"text", "你好"}}, R"([["text", [20320, 22909]]] 你好)"},
      {{{"text", "a😀"}}, R"([["text", [97, 128512]]] a😀)"},
      {{{"b", "x"}, {"a", "y"}}, R"([["b", [120]], ["a", [121]]] xy)"},
      {{{"a", "y"}, {"b", "x"}}, R"([["a", [121]], ["b", [120]]] yx)"},
      {{{"text", ""}}, R"([["text", []]] )"},
  };
  Json calls = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i)
    calls.push_back(tool_call("c" + std::to_string(i), "show", cases[i].arguments));
  calls.push_back(tool_call("lone", "lone", Json::object()));
  const auto results = run_tools(*engine, calls);
  ASSERT_EQ(results.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i], cases[i].result) << i;
  EXPECT_EQ(results.back(), "a?b");
}

TEST_F(PythonEngineTest, ResultsAndExceptionsBecomeToolResultsByTheirClass) {
  const auto file = dir_.write("errors.py", std::string(testing::kToolHelper) + R"PY(
import sys


class PluginError(Exception):
    pass


class ErrorsPlugin(BasePlugin):
    name = "Errors"
    description = "错误"
    TOOLS = ["echo", "bad_value", "runtime", "missing_file", "missing_key", "own_error", "leave", "pair",
             "nothing", "real", "chatty", "named"]

    def get_tools_definition(self):
        return [tool(name) for name in self.TOOLS]

    def get_tools_map(self):
        return {name: getattr(self, name) for name in self.TOOLS}

    def echo(self, text):
        return text

    def bad_value(self):
        raise ValueError("坏值")

    def runtime(self):
        raise RuntimeError("x")

    def missing_file(self):
        open("/nonexistent/x")

    def missing_key(self):
        return {}["k"]

    def own_error(self):
        raise PluginError("自定义")

    def leave(self):
        sys.exit(3)

    def pair(self):
        return (1, "二")

    def nothing(self):
        pass

    def real(self):
        return 3.5

    def chatty(self):
        print("工具里的输出")
        return "说完了"

    def named(self, **values):
        return ",".join(f"{name}={value!r}" for name, value in values.items())
)PY");
  auto engine = make_engine({file});
  struct Case {
    std::string tool;
    Json arguments;
    std::string result;
  };
  const Json many_keywords = {{"k0", 0},    {"k1", "一"}, {"k2", nullptr},    {"k3", Json::array({1})},
                              {"k4", true}, {"k5", 2.5},  {"k6", {{"x", 1}}}, {"k7", 7},
                              {"k8", 8},    {"k9", ""}};
  const Case cases[] = {
      {"echo", {{"text", "原样"}}, "原样"},
      {"echo",
       {{"text", "a"}, {"extra", 1}},
       "❌ 工具执行错误: ErrorsPlugin.echo() got an unexpected keyword argument 'extra'"},
      {"echo", Json::object(),
       "❌ 工具执行错误: ErrorsPlugin.echo() missing 1 required positional argument: 'text'"},
      {"bad_value", Json::object(), "❌ 工具执行错误: 坏值"},
      {"runtime", Json::object(), "❌ 工具执行错误: RuntimeError: x"},
      {"missing_file", Json::object(),
       "❌ 工具执行错误: [Errno 2] No such file or directory: '/nonexistent/x'"},
      {"missing_key", Json::object(), "❌ 工具执行错误: 'k'"},
      {"own_error", Json::object(), "❌ 工具执行错误: PluginError: 自定义"},
      {"leave", Json::object(), "❌ 工具执行错误: SystemExit: 3"},
      {"pair", Json::object(), "(1, '二')"},
      {"nothing", Json::object(), "None"},
      {"real", Json::object(), "3.5"},
      {"chatty", Json::object(), "说完了"},
      // More keywords than a call keeps beside it, in their order, and the same names again.
      {"named", many_keywords, "k0=0,k1='一',k2=None,k3=[1],k4=True,k5=2.5,k6={'x': 1},k7=7,k8=8,k9=''"},
      {"named", many_keywords, "k0=0,k1='一',k2=None,k3=[1],k4=True,k5=2.5,k6={'x': 1},k7=7,k8=8,k9=''"},
      {"named", {{"名字", "值"}}, "名字='值'"},
  };
  Json calls = Json::array();
  for (const Case& c : cases)
    calls.push_back(tool_call("c" + std::to_string(calls.size()), c.tool, c.arguments));
  ::testing::internal::CaptureStdout();
  const auto results = run_tools(*engine, calls);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], cases[i].result) << cases[i].tool;
  EXPECT_TRUE(log_.contains("💡 插件输出: 工具里的输出", "INFO"));
}

// Two threads enter Python at once: the plugin's own, started in get_tools_map(), logs about every
// 2 ms, while the worker makes the calls. Neither may starve the other or lose a line.
TEST_F(PythonEngineTest, ThePluginsOwnThreadLogsEveryLineWhileTheWorkerCallsItAThousandTimes) {
  const auto file = dir_.write("ticker.py", std::string(testing::kToolHelper) + R"PY(
import threading
import time


class Ticker(BasePlugin):
    name = "Ticker"
    description = "自己的线程"

    def __init__(self):
        self.stopping = threading.Event()
        self.ticks = 0
        self.thread = None

    def get_tools_definition(self):
        return [tool("bump"), tool("stop_ticker")]

    def get_tools_map(self):
        self.thread = threading.Thread(target=self.tick, daemon=True)
        self.thread.start()
        return {"bump": lambda n: str(n + 1), "stop_ticker": self.stop_ticker}

    def tick(self):
        while True:
            self.log(f"tick {self.ticks}", "INFO")
            self.ticks += 1
            if self.stopping.wait(0.002):
                return

    def stop_ticker(self):
        self.stopping.set()
        self.thread.join()
        return str(self.ticks)
)PY");
  auto engine = make_engine({file});
  constexpr int kCalls = 1000;
  Json calls = Json::array();
  // Call i passes n = i and must return i + 1, so "b0" gives "1" and "b999" gives "1000". A lost
  // or swapped result shows up at its index.
  for (int i = 0; i < kCalls; ++i) calls.push_back(tool_call("b" + std::to_string(i), "bump", {{"n", i}}));
  server_.enqueue(Reply::tool_calls(calls));
  // stop_ticker gets a round of its own, after the results of the bump calls, so the ticker stays
  // alive during all of them.
  server_.enqueue(Reply::tool_calls(Json::array({tool_call("s", "stop_ticker", Json::object())})));
  server_.enqueue(Reply::text("完成"));
  // The turn runs on a thread other than the one that built the engine. Joining at once leaves the
  // test thread blocked outside Python while the other two work.
  std::thread worker([&] { engine->process_message("开始"); });
  worker.join();

  std::vector<std::string> results;
  for (const Json& message : engine->chat_history()) {
    if (message["role"] == "tool") results.push_back(message["content"]);
  }
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kCalls + 1));
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(results[i], std::to_string(i + 1));
  // stop_ticker joins the ticker before it returns the count, so no tick can follow it. Each line
  // is logged before the count goes up: a result of 5 means the lines "tick 0" to "tick 4".
  const int ticks = std::stoi(results.back());
  std::vector<std::string> tick_lines;
  for (const std::string& message : log_.messages()) {
    if (message.starts_with("tick ")) tick_lines.push_back(message);
  }
  // Asserted before the loop, which indexes tick_lines up to `ticks`.
  ASSERT_EQ(tick_lines.size(), static_cast<std::size_t>(ticks));
  for (int i = 0; i < ticks; ++i) EXPECT_EQ(tick_lines[i], "tick " + std::to_string(i));
}

TEST_F(PythonEngineTest, SetRootWindowHandsPluginsAWindowWhoseAfterRunsWorkThroughIt) {
  const auto file = dir_.write("window.py", std::string(testing::kToolHelper) + R"PY(
class Window(BasePlugin):
    name = "Window"
    description = "界面"

    def __init__(self):
        self.root_window = None
        self.seen = []

    def set_root_window(self, root_window):
        self.root_window = root_window
        self.seen.append(type(root_window).__name__)

    def get_tools_definition(self):
        return [tool("notify"), tool("seen")]

    def get_tools_map(self):
        return {"notify": self.notify, "seen": lambda: " ".join(self.seen)}

    def notify(self, text):
        self.root_window.after(0, self.log, "界面: " + text, "INFO")
        self.root_window.after(0, self.root_window.show_info, "提醒", text)
        self.root_window.after(0, lambda: 1 / 0)
        return "已安排"
)PY");
  const auto window = std::make_shared<QueueRootWindow>();
  auto engine = make_engine({file}, window);
  const auto results = run_tools(*engine, Json::array({tool_call("n", "notify", {{"text", "喝水"}}),
                                                       tool_call("s", "seen", Json::object())}));
  EXPECT_EQ(results, (std::vector<std::string>{"已安排", "RootWindow"}));
  EXPECT_FALSE(log_.contains("界面: 喝水", "INFO"));
  window->run_posted();
  EXPECT_TRUE(log_.contains("界面: 喝水", "INFO"));
  EXPECT_EQ(window->shown(), (std::vector<std::string>{"提醒: 喝水"}));
  EXPECT_TRUE(log_.contains("❌ 插件 Window 的界面回调出错: ZeroDivisionError: division by zero", "ERROR"));
}

TEST_F(PythonEngineTest, ACustomPluginFailingToRegisterIsLeftOutAndTheRestServe) {
  const std::string good = std::string(testing::kToolHelper) + R"PY(
class Good(BasePlugin):
    name = "Good"
    description = "好"

    def get_tools_definition(self):
        return [tool("fine")]

    def get_tools_map(self):
        return {"fine": lambda: "好的"}
)PY";
  struct Case {
    // Python source appended to the class body. A later def of the same name replaces the earlier
    // one, so each case overrides one valid method of plugin_class().
    std::string members;
    std::string error;
  };
  // The first five cases break the definitions: a raise, a wrong container, an item without a
  // function name (counted from 1), a key that is not text, and a value JSON cannot hold. The last
  // two break the map, with a wrong container and a value that cannot be called.
  const Case cases[] = {
      {"    def get_tools_definition(self):\n        raise RuntimeError('定义失败')\n",
       "RuntimeError: 定义失败"},
      {"    def get_tools_definition(self):\n        return {'not': 'a list'}\n",
       "TypeError: get_tools_definition() 应返回列表，实际返回 dict"},
      {"    def get_tools_definition(self):\n        return [{'type': 'function'}]\n",
       "TypeError: get_tools_definition() 的第 1 项缺少文本形式的 function.name"},
      {"    def get_tools_definition(self):\n        return [{1: 'x'}]\n",
       "TypeError: 字典的键必须是文本，而不是 int: 1"},
      {"    def get_tools_definition(self):\n        return [{'type': {1, 2}}]\n",
       "TypeError: Object of type set is not JSON serializable"},
      {"    def get_tools_map(self):\n        return [print]\n",
       "TypeError: get_tools_map() 应返回字典，实际返回 list"},
      {"    def get_tools_map(self):\n        return {'fine': 'not callable'}\n",
       "TypeError: get_tools_map() 中的工具 fine 不可调用: str"},
  };
  const auto good_file = dir_.write("good.py", good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // Without this, a message left by an earlier case could satisfy the checks below.
    log_.clear();
    const auto bad_file = dir_.write(
        "bad.py", std::string(testing::kToolHelper) + testing::plugin_class("Bad", "Bad Plugin", c.members));
    // The bad file comes first, so its failure happens before the good plugin is reached.
    auto engine = make_engine({bad_file, good_file});
    EXPECT_EQ(names(*engine), (std::vector<std::string>{"Good"}));
    // Only the tool of Good may remain; nothing of the rejected plugin may stay behind in the
    // engine's definitions or in the totals logged at start.
    EXPECT_EQ(engine->all_tools_defs().size(), 1U);
    EXPECT_TRUE(log_.contains(
        "❌ 注册自定义插件 Bad Plugin (来自 " + bad_file.string() + ") 的工具失败，已跳过: " + c.error,
        "ERROR"));
    EXPECT_TRUE(log_.contains("🚀 引擎启动，共加载 1 个插件，注册 1 个工具。", "INFO"));
  }
}

// A built-in plugin that fails while the engine registers it.
class FailingBuiltin : public testing::ToolsPlugin {
 public:
  // Fails at the same step as the first custom case above, so the two tests differ only in where
  // the plugin comes from.
  FailingBuiltin() : ToolsPlugin("Failing") {}
  Json get_tools_definition() override { throw std::runtime_error("内置插件失败"); }
};

TEST_F(PythonEngineTest, ABuiltinPluginFailingToRegisterStillStopsTheEngine) {
  dir_.write("plugins/failing_plugin.py", "");
  // The registry key carries the same stem as the file written above, "failing_plugin", which ties
  // the C++ class to that file.
  fixture_modules_["plugins.failing_plugin"] = {
      {testing::plugin_member("Failing", [] { return std::make_shared<FailingBuiltin>(); })}};
  // The exception passes through the engine's constructor to the caller, whereas the same failure
  // in a custom plugin is logged and the plugin left out.
  EXPECT_THROW(make_engine({}), std::runtime_error);
}

TEST_F(PythonEngineTest, EachEngineRunsTheFileAnewInAFreshModule) {
  // Counts the runs of the file outside the interpreter: its top-level code appends one "x" each
  // time it executes.
  const fs::path runs = dir_.path() / "runs.txt";
  const auto file =
      dir_.write("counted.py", std::string(testing::kToolHelper) + "with open(r'''" + runs.string() +
                                   "''', 'a') as runs:\n    runs.write('x')\n\nCALLS = []\n\n" +
                                   R"PY(
class Counted(BasePlugin):
    name = "Counted"
    description = "计数"

    def get_tools_definition(self):
        return [tool("count")]

    def get_tools_map(self):
        return {"count": self.count}

    def count(self):
        CALLS.append(1)
        return str(len(CALLS))
)PY");
  auto first = make_engine({file});
  auto second = make_engine({file});
  std::ifstream written(runs);
  // Two engines mean two runs, so "xx". A module cached from the first engine would leave a single
  // "x".
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "xx");
  for (AgentEngine* engine : {first.get(), second.get()}) {
    // CALLS is a global of the module. Each engine sees its own list and counts from 1; with a
    // shared module the second engine would answer "2".
    EXPECT_EQ(engine->all_tools_map().at("count")(Json::object()), "1");
  }
  // Within one engine the module lives on between calls, so its second call finds the first one's
  // entry.
  EXPECT_EQ(first->all_tools_map().at("count")(Json::object()), "2");
}

}  // namespace
}  // namespace quorvel
