/*
 * Runs the two tools of the example plugin with JSON arguments and compares both the returned text
 * and the log entries the call wrote. The fixture loads the plugin with a capturing callback, then
 * fetches the tool map, and the capture is emptied before a case runs so that it sees its own
 * entries alone. Bad values come back as result texts logged as errors, while a missing or unknown
 * argument leaves the tool as a ToolError.
 */
#include "core/plugins/builtin/example_plugin.h"

#include <gtest/gtest.h>

#include <string>

#include "core/plugins/tool_error.h"
#include "support/log_capture.h"

namespace quorvel {
namespace {

using testing::LogCapture;
using testing::LogEntry;

class ExamplePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading writes a success entry of its own, so the capture is cleared last; otherwise that
    // entry would still be there when a test looks for an empty log.
    plugin_.on_load(logs_.callback());
    tools_ = plugin_.get_tools_map();
    logs_.clear();
  }

  // Calls a tool the way the engine does and returns its result with the one log line it wrote.
  std::pair<Json, std::vector<LogEntry>> call(const std::string& tool, const Json& arguments) {
    logs_.clear();
    const Json result = tools_.at(tool)(arguments);
    return {result, logs_.entries()};
  }

  ExamplePlugin plugin_;
  LogCapture logs_;
  ToolMap tools_;
};

TEST(ExamplePluginLoadTest, OnLoadLogsOnce) {
  ExamplePlugin plugin;
  LogCapture logs;
  plugin.on_load(logs.callback());
  EXPECT_EQ(logs.entries(), (std::vector<LogEntry>{{"ExamplePlugin 已加载", "SUCCESS"}}));
  EXPECT_EQ(plugin.name(), "Example Plugin");
  EXPECT_EQ(plugin.description(), "示例插件，提供问候和简单计算功能，用于演示插件开发方法");
}

TEST_F(ExamplePluginTest, ToolDefinitionsAreExact) {
  const std::string expected =
      R"([{"type":"function","function":{"name":"greet","description":"向指定的人打招呼",)"
      R"("parameters":{"type":"object","properties":{"name":{"type":"string","description":"要问候的人的名字"},)"
      R"("language":{"type":"string","description":"问候语言，可选：中文、英文","default":"中文"}},)"
      R"("required":["name"]}}},)"
      R"({"type":"function","function":{"name":"calculate","description":"执行简单的数学计算",)"
      R"("parameters":{"type":"object","properties":{"expression":{"type":"string",)"
      R"("description":"数学表达式，例如：1+2, 3*4, 10/2"}},"required":["expression"]}}}])";
  // Comparing serialized text instead of parsed JSON also pins the key order and shows that
  // Chinese characters are written as themselves, not as escapes.
  EXPECT_EQ(to_json_text(plugin_.get_tools_definition()), expected);
  EXPECT_EQ(tools_.size(), 2U);
  EXPECT_EQ(tools_.count("greet") + tools_.count("calculate"), 2U);
}

struct ToolCase {
  Json arguments;
  std::string result;
  std::string log_level;
};

// The language is compared without regard to case but is not trimmed: "eNgLiSh" gives the English
// greeting, while "English " with its trailing space falls back to the Chinese one, as the unknown
// 日语 does.
TEST_F(ExamplePluginTest, Greet) {
  const ToolCase cases[] = {
      {{{"name", "小明"}}, "你好，小明！", "INFO"},
      {{{"name", "小明"}, {"language", "中文"}}, "你好，小明！", "INFO"},
      {{{"name", "小明"}, {"language", "英文"}}, "Hello, 小明!", "INFO"},
      {{{"name", "小明"}, {"language", "English"}}, "Hello, 小明!", "INFO"},
      {{{"name", "小明"}, {"language", "ENGLISH"}}, "Hello, 小明!", "INFO"},
      {{{"name", "小明"}, {"language", "eNgLiSh"}}, "Hello, 小明!", "INFO"},
      {{{"name", "小明"}, {"language", "日语"}}, "你好，小明！", "INFO"},
      {{{"name", "小明"}, {"language", "English "}}, "你好，小明！", "INFO"},
      {{{"name", 42}}, "你好，42！", "INFO"},
      {{{"name", "小明"}, {"language", 5}}, "问候失败: 'int' object has no attribute 'lower'", "ERROR"},
      {{{"name", "小明"}, {"language", nullptr}},
       "问候失败: 'NoneType' object has no attribute 'lower'",
       "ERROR"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto [result, log] = call("greet", c.arguments);
    EXPECT_EQ(result, c.result);
    // A success is logged with a prefix in front of the result; an error is logged as the result
    // text itself.
    const std::string logged = c.log_level == "INFO" ? "执行问候: " + c.result : c.result;
    EXPECT_EQ(log, (std::vector<LogEntry>{{logged, c.log_level}}));
  }
}

// The / operator gives a floating-point number even when it divides evenly, so 10/2 prints 5.0.
// Powers group from the right: 9**9**9 means 9 to the power 387420489, over a billion bits, and is
// refused by the 65536-bit limit.
TEST_F(ExamplePluginTest, Calculate) {
  const ToolCase cases[] = {
      {{{"expression", "1+2"}}, "1+2 = 3", "INFO"},
      {{{"expression", "3*4"}}, "3*4 = 12", "INFO"},
      {{{"expression", "10/2"}}, "10/2 = 5.0", "INFO"},
      {{{"expression", "10/3"}}, "10/3 = 3.3333333333333335", "INFO"},
      {{{"expression", " 1 + 2 "}}, " 1 + 2  = 3", "INFO"},
      {{{"expression", "2**-1"}}, "2**-1 = 0.5", "INFO"},
      {{{"expression", "1/0"}}, "错误：除数不能为零", "ERROR"},
      {{{"expression", "5//0"}}, "错误：除数不能为零", "ERROR"},
      {{{"expression", "5%0"}}, "错误：除数不能为零", "ERROR"},
      {{{"expression", "x + 1"}}, "计算失败: name 'x' is not allowed", "ERROR"},
      {{{"expression", "__import__('os')"}}, "计算失败: name '__import__' is not allowed", "ERROR"},
      {{{"expression", "9**9**9"}}, "计算失败: integer result too large: more than 65536 bits", "ERROR"},
      {{{"expression", 12}}, "计算失败: eval() arg 1 must be a string, bytes or code object", "ERROR"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto [result, log] = call("calculate", c.arguments);
    EXPECT_EQ(result, c.result);
    const std::string logged = c.log_level == "INFO" ? "计算结果: " + c.result : c.result;
    EXPECT_EQ(log, (std::vector<LogEntry>{{logged, c.log_level}}));
  }
}

TEST_F(ExamplePluginTest, ArgumentErrorsReachTheEngine) {
  EXPECT_THROW(tools_.at("calculate")(Json::object()), ToolError);
  EXPECT_THROW(tools_.at("greet")(Json{{"name", "小明"}, {"lang", "英文"}}), ToolError);
  // SetUp left the capture empty, so this shows that neither throwing call logged anything first.
  EXPECT_TRUE(logs_.entries().empty());
}

}  // namespace
}  // namespace quorvel
