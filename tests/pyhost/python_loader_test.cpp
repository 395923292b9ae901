#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/plugins/plugin_loader.h"
#include "plugin_sources.h"
#include "pyhost/python_host.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::LogEntry;
using testing::plugin_class;
using testing::TempDir;

class PythonLoaderTest : public ::testing::Test {
 protected:
  // Only custom plugins: the resource folder of this environment does not exist.
  PluginList load(const std::vector<std::string>& paths, PythonHostOptions options = {}) {
    // The folder for built-in plugins is never created and there is no module registry, so
    // whatever loads comes from `paths`.
    return load_all_plugins(
        log_.callback(), paths,
        {dir_.path() / "no-plugins-folder", nullptr, python_plugin_file_loader(std::move(options))});
  }

  // The log after the scan line, as "LEVEL: message".
  std::vector<std::string> lines() const {
    // Drops the first entry without looking at it, so a load() has to come before this; it logs
    // the scan line even after log_.clear().
    std::vector<std::string> out;
    for (const LogEntry& entry : log_.entries()) out.push_back(entry.level + ": " + entry.message);
    out.erase(out.begin());
    return out;
  }

  static std::vector<std::string> names(const PluginList& plugins) {
    std::vector<std::string> out;
    for (const PluginPtr& plugin : plugins) out.push_back(plugin->name());
    return out;
  }

  // These two build the exact text of the loader's messages, so a change of its wording is made
  // here once and not in each test.
  static std::string loaded(const std::string& name, const fs::path& file) {
    return "SUCCESS: ✅ 已加载自定义插件: " + name + " (来自 " + file.string() + ")";
  }

  static std::string failed(const fs::path& file, const std::string& error) {
    return "ERROR: ❌ 加载插件文件 " + file.string() + " 失败: " + error;
  }

  TempDir dir_;
  LogCapture log_;
};

// One log line is expected for each path, in the order the paths were given.
TEST_F(PythonLoaderTest, ASyntaxErrorIsLoggedWithPythonsMessageAndLoadingGoesOn) {
  const auto broken = dir_.write("broken.py", "x = (\n");
  // The class in it is valid; only the capital suffix differs, so this file is turned away by its
  // name and not for its contents.
  const auto capitals = dir_.write("tools.PY", plugin_class("Shouty", "Shouty"));
  const auto good = dir_.write("good.py", plugin_class("Good", "Good"));
  const PluginList plugins = load({broken.string(), capitals.string(), good.string()});
  EXPECT_EQ(names(plugins), (std::vector<std::string>{"Good"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         failed(broken, "'(' was never closed (broken.py, line 1)"),
                         "WARNING: ⚠️ 不支持的插件路径类型: " + capitals.string(),
                         loaded("Good", good),
                     }));
}

// The order goes by class name, not by display name: 'A' < 'Z' < '_' in character codes, so
// _Hidden comes last, although "Hidden Plugin" would sort before "Zeta Plugin". Helper does not
// derive from BasePlugin and is passed over without a log line.
TEST_F(PythonLoaderTest, PluginClassesLoadInAscendingNameOrderWhateverTheirOrderInTheFile) {
  const auto file = dir_.write(
      "pair.py", plugin_class("Zeta", "Zeta Plugin") + "class Helper:\n    pass\n\n" +
                     plugin_class("Alpha", "Alpha Plugin") + plugin_class("_Hidden", "Hidden Plugin"));
  const PluginList plugins = load({file.string()});
  EXPECT_EQ(names(plugins), (std::vector<std::string>{"Alpha Plugin", "Zeta Plugin", "Hidden Plugin"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{loaded("Alpha Plugin", file), loaded("Zeta Plugin", file),
                                               loaded("Hidden Plugin", file)}));
  for (const PluginPtr& plugin : plugins) {
    EXPECT_TRUE(plugin->is_custom());
    EXPECT_EQ(plugin->origin(), file.string());
  }
}

// What one faulty file does to the log; a good file loaded after it still loads.
struct FaultCase {
  // Also the stem of the file written for the case, so it appears in the expected message.
  std::string label;
  std::string source;
  // Empty means that the whole file fails with an error line instead.
  std::string skipped_class;  // set: the class is skipped with a warning that gives `error`
  std::string error;
};

TEST_F(PythonLoaderTest, FaultyFilesAndClassesAreLoggedOrSkippedAndTheNextFileLoads) {
  // Defines everything but get_tools_map, so Python refuses to create an instance.
  const std::string abstract_map =
      "class NoMap(BasePlugin):\n    name = 'No Map'\n    description = ''\n"
      "    def get_tools_definition(self):\n        return []\n";
  // A class that cannot be instantiated for its signature or abstract methods, or whose name lacks
  // an attribute, is skipped with a warning; other exceptions fail the file. sys.exit() and
  // KeyboardInterrupt do not derive from Exception, so a handler for Exception alone would miss
  // them. Where the exception has no text, as with sys.exit() without a code, its class name is
  // logged.
  const FaultCase cases[] = {
      {"abstract", abstract_map, "NoMap",
       "Can't instantiate abstract class NoMap with abstract method get_tools_map"},
      {"needs_arguments", plugin_class("Picky", "Picky", "    def __init__(self, needed):\n        pass\n"),
       "Picky", "Picky.__init__() missing 1 required positional argument: 'needed'"},
      {"name_missing_member",
       plugin_class("Nameless", "x", "    name = property(lambda self: self.absent)\n"), "Nameless",
       "'Nameless' object has no attribute 'absent'"},
      {"constructor_raises",
       plugin_class("Fails", "Fails", "    def __init__(self):\n        raise RuntimeError('构造失败')\n"),
       "", "构造失败"},
      {"on_load_raises",
       plugin_class("BadLoad", "BadLoad",
                    "    def on_load(self, log):\n        raise ValueError('日志坏了')\n"),
       "", "日志坏了"},
      {"key_error_at_top", "{}['k']\n", "", "'k'"},
      {"exit_with_code", "import sys\nsys.exit(3)\n", "", "3"},
      {"exit_without_code", "import sys\nsys.exit()\n", "", "SystemExit"},
      {"interrupt", "raise KeyboardInterrupt\n", "", "KeyboardInterrupt"},
  };
  const auto good = dir_.write("good.py", plugin_class("Good", "Good"));
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    const auto file = dir_.write(c.label + ".py", c.source);
    const PluginList plugins = load({file.string(), good.string()});
    EXPECT_EQ(names(plugins), (std::vector<std::string>{"Good"}));
    // Picks the expected first line: the file's error, or the warning that names the skipped
    // class.
    const std::string first = c.skipped_class.empty() ? failed(file, c.error)
                                                      : "WARNING: ⚠️ 跳过插件类 " + c.skipped_class +
                                                            " (来自 " + file.string() + "): " + c.error;
    EXPECT_EQ(lines(), (std::vector<std::string>{first, loaded("Good", good)}));
  }
}

// The base's `log` is there, empty, while the constructor runs, and set by `on_load`.
TEST_F(PythonLoaderTest, AConstructorThatTestsTheLogFindsItEmptyAndThePluginLoads) {
  const auto file = dir_.write("careful.py", std::string(testing::kToolHelper) + R"PY(
class Careful(BasePlugin):
    name = "Careful"
    description = "Careful"

    def __init__(self):
        self.log_at_construction = self.log
        if self.log:
            self.log("never", "INFO")

    def get_tools_definition(self):
        return [tool("seen")]

    def get_tools_map(self):
        return {"seen": lambda: f"{self.log_at_construction!r} {callable(self.log)}"}
)PY");
  const PluginList plugins = load({file.string()});
  ASSERT_EQ(names(plugins), (std::vector<std::string>{"Careful"}));
  // Just the success line: had `log` been set during construction, the plugin's own "never" line
  // would come before it.
  EXPECT_EQ(lines(), (std::vector<std::string>{loaded("Careful", file)}));
  // The first word is the value saved in the constructor, None; the second is read when the tool
  // runs, after on_load() has set the log, so callable() gives True.
  EXPECT_EQ(plugins[0]->get_tools_map()["seen"](Json::object()), "None True");
}

TEST_F(PythonLoaderTest, ADirectoryLoadsItsPluginFilesWhichImportHelpersAndTheVeryBaseClass) {
  const fs::path directory = dir_.path() / "my plugins";
  // Neither ignored file may run: each would fail loudly.
  dir_.write("my plugins/plugin_base.py", "raise RuntimeError('plugin_base.py ran')\n");
  dir_.write("my plugins/__init__.py", "raise RuntimeError('__init__.py ran')\n");
  // Holds no plugin class, so as a file of the directory it adds neither a plugin nor a log line,
  // yet a.py can import it.
  dir_.write("my plugins/a_helpers.py", "GREETING = '来自辅助模块'\n");
  dir_.write("my plugins/a.py", std::string(testing::kToolHelper) + R"PY(
import inspect
import sys
from a_helpers import GREETING
from plugin_base import BasePlugin as Imported

assert Imported is BasePlugin


class A(BasePlugin):
    name = "A"
    description = "A"

    def get_tools_definition(self):
        return [tool("state")]

    def get_tools_map(self):
        return {"state": lambda: "\n".join([GREETING, inspect.getsourcefile(BasePlugin)] + sys.path)}
)PY");
  // The directory is loaded twice on purpose, to show below that the second load does not put it
  // on sys.path again.
  load({directory.string()});
  log_.clear();
  const PluginList plugins = load({directory.string()});
  ASSERT_EQ(names(plugins), (std::vector<std::string>{"A"}));
  EXPECT_EQ(lines().size(), 1U) << lines().back();

  // The tool returns one item per line: first the greeting, then the source file of BasePlugin,
  // then the entries of sys.path, so state[2] is sys.path[0].
  std::vector<std::string> state;
  std::istringstream text(plugins[0]->get_tools_map()["state"](Json::object()).get<std::string>());
  for (std::string line; std::getline(text, line);) state.push_back(line);
  ASSERT_GE(state.size(), 3U);
  EXPECT_EQ(state[0], "来自辅助模块");
  // The imported base is the one from the program's resources, not the file of the same name in
  // the directory, which raises when run.
  EXPECT_EQ(state[1], get_resource_path("plugins/plugin_base.py").string());
  EXPECT_EQ(state[2], directory.string());
  EXPECT_EQ(std::count(state.begin(), state.end(), directory.string()), 1);
}

// Python would wait on a named pipe for a writer that never comes; start-up must go on.
TEST_F(PythonLoaderTest, ANamedPipeIsNeverRunAsPluginCode) {
  // The name ends in .py, so the suffix alone does not rule it out.
  const fs::path pipe = dir_.path() / "pipe.py";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto good = dir_.write("good.py", plugin_class("Good", "Good"));
  PluginList plugins;
  // Calls the file loader directly, without load_all_plugins(), so there is no scan line and the
  // log is compared whole instead of through lines().
  python_plugin_file_loader({})(pipe, log_.callback(), plugins, std::nullopt);
  python_plugin_file_loader({})(good, log_.callback(), plugins, std::nullopt);
  EXPECT_EQ(names(plugins), (std::vector<std::string>{"Good"}));
  const std::vector<LogEntry> expected = {
      {"❌ 加载插件文件 " + pipe.string() + " 失败: '" + pipe.string() + "' is not a regular file", "ERROR"},
      {"✅ 已加载自定义插件: Good (来自 " + good.string() + ")", "SUCCESS"}};
  EXPECT_EQ(log_.entries(), expected);
}

TEST_F(PythonLoaderTest, WithoutThePluginBaseTheFileWarnsAndThenFails) {
  const auto file = dir_.write("plain.py", "class Plain:\n    pass\n");
  PythonHostOptions options;
  // Points the host at a base file that is never written.
  options.plugin_base_file = dir_.path() / "missing_base.py";
  // plain.py itself never mentions BasePlugin, so the NameError in the second line does not come
  // from its own code.
  EXPECT_TRUE(load({file.string()}, options).empty());
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "WARNING: ⚠️ 无法导入 BasePlugin，插件 " + file.string() + " 可能无法正常工作",
                failed(file, "name 'BasePlugin' is not defined"),
            }));
}

TEST_F(PythonLoaderTest, WhatAPluginPrintsGoesToTheRunLogAndNeverToStdout) {
  // Prints at two moments: when the file runs, and in on_load(), where the text has a newline in
  // the middle but none at its end.
  const auto file = dir_.write("chatty.py", "print('加载时的输出')\n" + plugin_class("Chatty", "Chatty", R"PY(
    def on_load(self, log):
        super().on_load(log)
        print("第一行\n第二行", end="")
)PY"));
  ::testing::internal::CaptureStdout();
  const PluginList plugins = load({file.string()});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(names(plugins), (std::vector<std::string>{"Chatty"}));
  // Output is logged line by line. "第一行" is complete and appears at once, while "第二行" has no
  // newline and is held back until after the success line.
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO: 💡 插件输出: 加载时的输出", "INFO: 💡 插件输出: 第一行",
                                               loaded("Chatty", file), "INFO: 💡 插件输出: 第二行"}));
}

TEST_F(PythonLoaderTest, AFileThatDoesNotFinishLoadingIsReportedAndLeftOut) {
  struct Case {
    const char* label;
    std::string source;
  };
  const Case cases[] = {
      {"blocked in __init__", plugin_class("Sleepy", "Sleepy", R"PY(
    def __init__(self):
        import time
        time.sleep(3600)
)PY")},
      {"a loop in the module code", "while True:\n    pass\n" + plugin_class("Busy", "Busy")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    const auto stuck = dir_.write("stuck.py", c.source);
    const auto good = dir_.write("good.py", plugin_class("Good", "Good"));
    PythonHostOptions options;
    options.load_limit = std::chrono::seconds(1);
    const PluginList plugins = load({stuck.string(), good.string()}, options);
    EXPECT_EQ(names(plugins), (std::vector<std::string>{"Good"}));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           failed(stuck, "超过 1 秒仍未完成（可能卡在模块代码或 __init__ 中），已跳过该插件"),
                           loaded("Good", good)}));
  }
}

TEST_F(PythonLoaderTest, APluginCannotForkTheProgramButCanStartPrograms) {
  const auto file = dir_.write("forker.py", R"PY(
import os
import subprocess
try:
    os.fork()
    print("forked")
except PermissionError as error:
    print("refused:", error)
print(subprocess.run(["echo", "started"], capture_output=True, text=True).stdout.strip())
)PY" + plugin_class("Forker", "Forker"));
  const PluginList plugins = load({file.string()});
  EXPECT_EQ(names(plugins), (std::vector<std::string>{"Forker"}));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "INFO: 💡 插件输出: refused: Quorvel 的插件不能使用 os.fork()（会复制整个程序）；请用 "
                "subprocess 启动新程序",
                "INFO: 💡 插件输出: started", loaded("Forker", file)}));
}

}  // namespace
}  // namespace quorvel
