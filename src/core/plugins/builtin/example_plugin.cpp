#include "core/plugins/builtin/example_plugin.h"

#include "core/plugins/builtin/arithmetic.h"
#include "core/util/ascii.h"
#include "core/util/python_repr.h"

namespace quorvel {

std::string ExamplePlugin::description() const {
  return "示例插件，提供问候和简单计算功能，用于演示插件开发方法";
}

void ExamplePlugin::on_load(LogCallback log_callback) {
  // Stored before the first write_log call, so the load message can reach the new callback.
  log = std::move(log_callback);
  write_log("ExamplePlugin 已加载", level::kSuccess);
}

ToolSet ExamplePlugin::tools(ToolsFor /*purpose*/) {
  ToolSet tools;
  tools.add(
      {"greet",
       "向指定的人打招呼",
       {Param::string("name").describe("要问候的人的名字"),
        Param::string("language").describe("问候语言，可选：中文、英文").advertised("中文").fallback("中文")},
       [this](const ToolArgs& args) { return greet(args.json("name"), args.json("language")); }},
      ToolEffect::reads());
  tools.add({"calculate",
             "执行简单的数学计算",
             {Param::string("expression").describe("数学表达式，例如：1+2, 3*4, 10/2")},
             [this](const ToolArgs& args) { return calculate(args.json("expression")); }},
            ToolEffect::reads());
  return tools;
}

std::string ExamplePlugin::greet(const Json& name, const Json& language) const {
  if (!language.is_string()) {
    // A language that is not text cannot be lower-cased: that is the greeting's one failure.
    const std::string failure =
        "问候失败: '" + python_type_name(language) + "' object has no attribute 'lower'";
    write_log(failure, level::kError);
    return failure;
  }
  // "English" and "ENGLISH" match as well; every other text, known language or not, gets the
  // Chinese greeting.
  const bool english = language == "英文" || ascii_lower(language.get<std::string>()) == "english";
  // The name may be any JSON value, as python_str turns it into text: a number 5 is greeted as
  // "Hello, 5!".
  const std::string greeting =
      english ? "Hello, " + python_str(name) + "!" : "你好，" + python_str(name) + "！";
  write_log("执行问候: " + greeting, level::kInfo);
  return greeting;
}

std::string ExamplePlugin::calculate(const Json& expression) const {
  if (!expression.is_string()) {
    const std::string failure = "计算失败: eval() arg 1 must be a string, bytes or code object";
    write_log(failure, level::kError);
    return failure;
  }
  const std::string& text = expression.get_ref<const std::string&>();
  try {
    // The expression is repeated as written, so "1+2" yields "1+2 = 3".
    const std::string answer = text + " = " + evaluate_arithmetic(text);
    write_log("计算结果: " + answer, level::kInfo);
    return answer;
  } catch (const DivisionByZeroError&) {
    // Division by zero has its own fixed text; its handler must come before the general one, which
    // would catch it too.
    const std::string failure = "错误：除数不能为零";
    write_log(failure, level::kError);
    return failure;
  } catch (const std::exception& error) {
    const std::string failure = std::string("计算失败: ") + error.what();
    write_log(failure, level::kError);
    return failure;
  }
}

}  // namespace quorvel
