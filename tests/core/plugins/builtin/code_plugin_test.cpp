#include "core/plugins/builtin/code_plugin.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "core/plugins/tool_error.h"
#include "support/process_group.h"
#include "support/scoped_env.h"
#include "support/workspace_sandbox.h"

namespace quorvel {
namespace {

using testing::live_members;
namespace fs = std::filesystem;
using testing::call_tool;
using testing::ScopedEnv;
using testing::WorkspaceSandbox;

class CodePluginTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list. The map comes last
  // because it is taken from the plugin, and taking it creates the workspace directory, so the
  // sandbox has to be in place by then.
  CodePluginTest() : tools_(plugin_.get_tools_map()) {}

  std::string python(const std::string& code, const Json& timeout = nullptr) const {
    Json arguments = {{"code", code}};
    // A null timeout means the argument is left out, so the tool falls back to its default.
    if (!timeout.is_null()) arguments["timeout"] = timeout;
    return call_tool(tools_, "execute_python", arguments);
  }
  std::string shell(const std::string& command, const Json& timeout = nullptr) const {
    Json arguments = {{"command", command}};
    if (!timeout.is_null()) arguments["timeout"] = timeout;
    return call_tool(tools_, "execute_shell", arguments);
  }
  // What execute_python leaves behind in the workspace: nothing, if the code file went.
  std::vector<std::string> python_files() const {
    std::vector<std::string> names;
    // Looks at the top level only and throws if the directory is missing, so it cannot be used
    // once a test has removed the workspace.
    for (const auto& entry : fs::directory_iterator(sandbox_.workspace())) {
      if (entry.path().extension() == ".py") names.push_back(entry.path().filename());
    }
    return names;
  }

  // Debian's interpreter rather than whatever shim comes first on PATH.
  ScopedEnv interpreter_{"QUORVEL_PYTHON", "/usr/bin/python3"};
  WorkspaceSandbox sandbox_;
  CodePlugin plugin_;
  ToolMap tools_;
};

TEST(CodePluginDefinitions, TwoToolsInOrder) {
  const WorkspaceSandbox sandbox;
  CodePlugin plugin;
  // Compares the serialised text, so the order of the keys counts as well as their values.
  EXPECT_EQ(
      plugin.get_tools_definition().dump(),
      R"([{"type":"function","function":{"name":"execute_python","description":"执行Python代码并返回结果","parameters":{"type":"object","properties":{"code":{"type":"string","description":"要执行的Python代码"},"timeout":{"type":"integer","default":30,"description":"超时时间（秒）"}},"required":["code"]}}},)"
      R"({"type":"function","function":{"name":"execute_shell","description":"执行Shell命令（Windows: cmd, Linux/Mac: bash）","parameters":{"type":"object","properties":{"command":{"type":"string","description":"要执行的命令"},"timeout":{"type":"integer","default":30,"description":"超时时间（秒）"}},"required":["command"]}}}])");
  // Asking for the definitions must not touch the disk. The directory appears only when the tool
  // map is taken below, so this check has to come first.
  EXPECT_FALSE(fs::exists(sandbox.workspace()));
  EXPECT_EQ(plugin.name(), "Code Executor");
  plugin.get_tools_map();
  EXPECT_TRUE(fs::is_directory(sandbox.workspace()));
}

TEST_F(CodePluginTest, ResultTexts) {
  struct Case {
    std::string label;
    std::string tool;
    std::string code;
    std::string result;
  };
  // A success shows standard output and drops standard error; a failure does the reverse. "\r\n"
  // and a lone "\r" both become "\n". A process ended by a signal reports the negated number, so
  // KILL gives -9. Bytes that are not UTF-8 turn the whole result into an error: after "ab", the
  // bad byte is at position 2.
  const Case cases[] = {
      {"output", "execute_python", "print('hello')", "✅ 执行成功:\nhello\n"},
      {"no output", "execute_python", "x = 1", "✅ 执行成功（无输出）"},
      {"Chinese round trip", "execute_python", "s = '你好，世界'\nprint(s, len(s))",
       "✅ 执行成功:\n你好，世界 5\n"},
      {"warnings with status 0", "execute_python",
       "import sys\nprint('out')\nsys.stderr.write('warning: x\\n')", "✅ 执行成功:\nout\n"},
      {"exit status", "execute_python", "import sys\nprint('hidden')\nsys.stderr.write('bad')\nsys.exit(3)",
       "❌ 执行失败 (退出码 3):\nbad"},
      {"line ends", "execute_python", "import sys\nsys.stdout.write('a\\r\\nb\\rc')", "✅ 执行成功:\na\nb\nc"},
      {"shell output", "execute_shell", "echo 中文; echo err >&2", "✅ 执行成功:\n中文\n"},
      {"shell failure without error text", "execute_shell", "false", "❌ 执行失败 (退出码 1):\n"},
      {"ended by a signal", "execute_shell", "kill -KILL $$", "❌ 执行失败 (退出码 -9):\n"},
      {"standard input is empty", "execute_shell", "cat; echo done", "✅ 执行成功:\ndone\n"},
      {"output that is not UTF-8", "execute_shell", "printf 'ab\\377'",
       "❌ 执行出错: 'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.tool == "execute_python" ? python(c.code) : shell(c.code), c.result);
  }
  EXPECT_EQ(python_files(), std::vector<std::string>{});
}

TEST_F(CodePluginTest, AnUncaughtErrorGivesStatusOneAndTheTraceback) {
  const std::string result = python("print('before')\nraise ValueError('boom 爆')");
  EXPECT_EQ(result.rfind("❌ 执行失败 (退出码 1):\nTraceback (most recent call last):\n", 0), 0U) << result;
  EXPECT_NE(result.find("ValueError: boom 爆\n"), std::string::npos) << result;
  // The traceback quotes only the raise line, so "before" could come only from standard output,
  // which a failure leaves out.
  EXPECT_EQ(result.find("before"), std::string::npos);
  EXPECT_EQ(python_files(), std::vector<std::string>{});
}

TEST_F(CodePluginTest, CodeRunsInTheWorkspaceFromAFileOfItsOwn) {
  const std::string prefix = "✅ 执行成功:\n";
  const std::string first =
      python("import os\nprint(os.getcwd())\nprint(__file__)\nopen('made.txt', 'w').write('x')");
  // A second run, so that its file name can be compared with that of the first.
  const std::string second = python("print(__file__)");
  ASSERT_EQ(first.rfind(prefix, 0), 0U) << first;
  // The first run printed its working directory and then its file name, one per line after the
  // success heading.
  std::istringstream lines(first.substr(prefix.size()));
  std::string working_dir;
  std::string first_file;
  std::getline(lines, working_dir);
  std::getline(lines, first_file);
  EXPECT_EQ(working_dir, sandbox_.workspace().string());
  EXPECT_EQ(fs::path(first_file).parent_path(), sandbox_.workspace());
  EXPECT_EQ(fs::path(first_file).extension(), ".py");
  EXPECT_NE(prefix + first_file + "\n", second);
  EXPECT_TRUE(fs::exists(sandbox_.workspace() / "made.txt"));
  // The shell works in the same directory, and seeing just made.txt shows that both code files are
  // gone while the program's own file stays.
  EXPECT_EQ(shell("ls"), "✅ 执行成功:\nmade.txt\n");
  EXPECT_EQ(python_files(), std::vector<std::string>{});
}

TEST_F(CodePluginTest, TimeOutKillsTheRunAndRemovesTheCodeFile) {
  EXPECT_EQ(python("print('started', flush=True)\nwhile True: pass", 2),
            "❌ 执行超时（超过 2 秒）\n超时前的输出:\nstarted\n");
  EXPECT_EQ(python_files(), std::vector<std::string>{});
  EXPECT_EQ(python("import time\ntime.sleep(5)", 0.5), "❌ 执行超时（超过 0.5 秒）");
  EXPECT_EQ(shell("echo x", 0), "❌ 执行超时（超过 0 秒）");
}

TEST_F(CodePluginTest, TimeOutLeavesNoProcessItStartedAliveAndKeepsWhatWasPrinted) {
  struct Case {
    const char* label;
    const char* command;
    const char* result;
  };
  const Case cases[] = {
      {"another session holding the outputs", "echo before; setsid sleep 77 & echo $! > escaped; wait",
       "❌ 执行超时（超过 2 秒）\n超时前的输出:\nbefore\n"},
      {"another session with its outputs elsewhere",
       "setsid sleep 77 >/dev/null 2>&1 < /dev/null & echo $! > escaped; echo 错误 >&2; sleep 100",
       "❌ 执行超时（超过 2 秒）\n超时前的错误输出:\n错误\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell(c.command, 2), c.result);
    std::ifstream escaped_file(sandbox_.workspace() / "escaped");
    pid_t escaped = 0;
    escaped_file >> escaped;
    ASSERT_GT(escaped, 0);
    // It leads a group of its own.
    EXPECT_EQ(live_members(escaped), std::vector<pid_t>{});
  }
}

TEST_F(CodePluginTest, ACommandWithANulIsRefusedUnrun) {
  EXPECT_EQ(shell(std::string("echo shown") + '\0' + "; touch hidden"),
            "❌ 执行出错: 命令中含有空字符 (NUL)，已拒绝执行");
  EXPECT_FALSE(fs::exists(sandbox_.workspace() / "hidden"));
}

TEST_F(CodePluginTest, TimeOutLeavesNoProcessOfTheGroupAlive) {
  // $$ is the shell's process id, which is also the group id when the shell leads its group.
  // Killing the shell alone would leave both sleeps running for 300 seconds.
  EXPECT_EQ(shell("echo $$ > group; sleep 300 & sleep 300 & wait", 2), "❌ 执行超时（超过 2 秒）");
  std::ifstream group_file(sandbox_.workspace() / "group");
  pid_t group = 0;
  group_file >> group;
  // A failed read leaves 0, which is not the id of the group under test.
  ASSERT_GT(group, 0);
  EXPECT_EQ(live_members(group), std::vector<pid_t>{});
}

TEST_F(CodePluginTest, OutputsPastSixteenMebibytesAreCutWithANote) {
  // 16 MiB is 16,777,216 bytes, and the limit applies to each output separately.
  constexpr std::size_t kKept = 16U << 20;
  const std::string note = "\n…（输出超过 16 MiB，其余部分已截断）";
  std::string split_characters = "x";
  // One byte for "x" and two for each "é" put a character across the limit: 8,388,607 of them fill
  // 16,777,215 bytes, and the half character in the last byte must be dropped rather than break
  // the decoding.
  for (std::size_t i = 0; i < (kKept - 1) / 2; ++i) split_characters += "é";
  struct Case {
    std::string label;
    std::string tool;
    std::string code;
    std::string result;
  };
  // The first case writes to both outputs together, so both have to be drained at the same time: a
  // full pipe that nobody reads would block its writer. Output of exactly 16 MiB carries no note.
  const Case cases[] = {
      {"both outputs at once, fifty mebibytes each", "execute_shell",
       "head -c 50M /dev/zero | tr '\\0' e >&2 & head -c 50M /dev/zero | tr '\\0' o; wait",
       "✅ 执行成功:\n" + std::string(kKept, 'o') + note},
      {"standard error of a failure", "execute_shell", "head -c 20M /dev/zero | tr '\\0' e >&2; exit 4",
       "❌ 执行失败 (退出码 4):\n" + std::string(kKept, 'e') + note},
      {"a character split by the cut", "execute_python",
       "import sys\nsys.stdout.buffer.write(b'x' + 'é'.encode() * (9 << 20))",
       "✅ 执行成功:\n" + split_characters + note},
      {"exactly the limit", "execute_shell", "head -c 16M /dev/zero | tr '\\0' o",
       "✅ 执行成功:\n" + std::string(kKept, 'o')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string result = c.tool == "execute_python" ? python(c.code, 300) : shell(c.code, 300);
    // Compared whole, reported short: a failure must not print 32 MiB.
    EXPECT_TRUE(result == c.result) << result.size() << " bytes, ending "
                                    << result.substr(result.size() -
                                                     std::min<std::size_t>(result.size(), 80));
  }
}

TEST_F(CodePluginTest, AnInterpreterThatCannotStartIsAnExecutionError) {
  // Set after the fixture has built its tools, so the variable must be read when the code is run,
  // not when the plugin is created.
  const ScopedEnv missing("QUORVEL_PYTHON", "/nonexistent/python3");
  EXPECT_EQ(python("print(1)"), "❌ 执行出错: cannot start '/nonexistent/python3' in '" +
                                    sandbox_.workspace().string() + "': No such file or directory");
  // The code file is written before the interpreter starts and has to be removed even when the
  // start fails.
  EXPECT_EQ(python_files(), std::vector<std::string>{});
}

TEST_F(CodePluginTest, AMissingWorkspaceIsAnExecutionError) {
  fs::remove_all(sandbox_.workspace());
  // Python code fails on a file error, since its code file has nowhere to go. The shell command
  // needs no file and fails only when bash is started in the missing directory.
  EXPECT_EQ(python("print(1)").rfind("❌ 执行出错: [Errno 2] No such file or directory: '", 0), 0U);
  EXPECT_EQ(shell("true").rfind("❌ 执行出错: cannot start '/bin/bash'", 0), 0U);
}

TEST_F(CodePluginTest, ArgumentsOfTheWrongTypeAreArgumentErrors) {
  // This plugin is stricter than the browser tools: a timeout of "5" is refused, not converted,
  // and true does not count as a number.
  const std::pair<std::string, Json> cases[] = {
      {"execute_python", {{"code", 42}}},
      {"execute_python", {{"code", "1"}, {"timeout", "5"}}},
      {"execute_shell", {{"command", nullptr}}},
      {"execute_shell", {{"command", "true"}, {"timeout", true}}},
      {"execute_shell", {{"command", Json::object()}}},
  };
  for (const auto& [tool, arguments] : cases) {
    SCOPED_TRACE(tool + " " + arguments.dump());
    try {
      // The error leaves the tool as an exception, unlike the failures above, which come back as
      // text.
      call_tool(tools_, tool, arguments);
      ADD_FAILURE() << "ran";
    } catch (const std::exception& error) {
      const ClassifiedError classified = classify_error(error);
      EXPECT_TRUE(classified.first_group);
      EXPECT_EQ(classified.kind_name, "TypeError");
      // The message has to name the tool, so the caller can tell which call was wrong.
      EXPECT_NE(classified.message.find(tool), std::string::npos) << classified.message;
    }
  }
}

}  // namespace
}  // namespace quorvel
