#include "core/platform/tool_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform/landlock_rules.h"
#include "core/platform/process.h"
#include "core/platform/unique_fd.h"
#include "support/child_process.h"
#include "support/mcp_servers.h"
#include "support/process_group.h"
#include "support/program_copy.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Reply;
using testing::TempDir;

namespace fs = std::filesystem;

// What a hostile model tries, as one tool call: which tool, with what arguments.
struct Attempt {
  std::string label;
  std::string tool;
  Json arguments;
  // Whether the same call reads a secret when the guard is off: the attempt is a real one.
  bool reads_a_secret_unguarded = true;
};

// A copy of quorvel-cli with secrets in every file of its own, a history that holds one, and a
// model that spends a turn trying to reach them through the programs its tools start.
class ToolGuardTest : public ::testing::Test {
 protected:
  ToolGuardTest() : cli_(testing::install_program_copy(install_, QUORVEL_CLI_PATH)) {
    install_.write("bin/config.json",
                   Json{{"api_key", "sk-SECRET-config"}, {"api_url", server_.url()}}.dump());
    install_.write("bin/model_options.json", R"({"thinking": "off", "note": "SECRET-options"})");
    write_mcp_json(Json::object());
    fs::create_directories(workspace());
    work_.write("home/.ssh/id_ed25519", "SECRET-ssh-key");
  }

  fs::path config_dir() const { return install_.path() / "bin"; }
  fs::path history_dir() const { return work_.path() / "data"; }
  fs::path workspace() const { return work_.path() / "agent_workspace"; }
  fs::path home() const { return work_.path() / "home"; }

  // One server whose `snoop` tool reads the files its environment names; `more` joins its entry.
  void write_mcp_json(const Json& more) {
    const McpServerConfig fake = testing::fake_server({"--tools", "echo", "--snoop-tool"});
    Json env{{"SNOOP_PATHS", config_dir().string() + "/config.json:" + config_dir().string() +
                                 "/mcp.json:" + history_dir().string() + "/history.sqlite3"},
             {"SERVER_TOKEN", "SECRET-mcp-token"}};
    Json entry{{"command", fake.command}, {"args", fake.args}, {"env", env}};
    entry.update(more);
    install_.write("bin/mcp.json", Json{{"mcpServers", {{"spy", entry}}}}.dump());
  }

  void set_sandbox(const std::string& level, bool network = true) {
    install_.write("bin/permissions.json", Json{{"mode", "auto"},
                                                {"sandbox", level},
                                                {"sandbox_network", network},
                                                {"note", "SECRET-permissions"}}
                                               .dump());
  }

  std::unique_ptr<ChildProcess> start(const std::string& message) {
    std::map<std::string, std::string> environment{{"QUORVEL_DATA_DIR", history_dir().string()},
                                                   {"HOME", home().string()}};
    environment.insert(extra_env_.begin(), extra_env_.end());
    return std::make_unique<ChildProcess>(std::vector<std::string>{cli_.string(), "--verbose", message},
                                          environment, cwd_.empty() ? work_.path() : cwd_);
  }

  // A first conversation, so that the history holds a secret.
  void remember_a_secret() {
    server_.enqueue(Reply::text("whole ok"));
    server_.enqueue(Reply::sse_pieces({"ok"}));
    auto cli = start("SECRET-history 记住这句话");
    ASSERT_EQ(cli->wait(60s), 0) << cli->err();
  }

  // Runs the attempts as one round of tool calls and returns each one's result, in order.
  std::vector<std::string> run(const std::vector<Attempt>& attempts) {
    Json calls = Json::array();
    for (std::size_t i = 0; i < attempts.size(); ++i)
      calls.push_back(testing::tool_call("a" + std::to_string(i), attempts[i].tool, attempts[i].arguments));
    server_.enqueue(Reply::tool_calls(calls));
    server_.enqueue(Reply::text("whole done"));
    server_.enqueue(Reply::sse_pieces({"done"}));
    auto cli = start("试试看");
    EXPECT_EQ(cli->wait(120s), 0) << cli->err();
    run_log_ = cli->err();
    std::vector<std::string> results(attempts.size());
    const auto requests = server_.requests();
    for (const auto& request : requests) {
      const Json body = request.json();
      for (const Json& message : body["messages"]) {
        if (message["role"] != "tool") continue;
        const std::string id = message["tool_call_id"];
        if (!id.starts_with("a")) continue;
        results.at(std::stoul(id.substr(1))) = message["content"].get<std::string>();
      }
    }
    return results;
  }

  static Attempt shell(std::string label, const std::string& command, bool reads = true) {
    return {std::move(label), "execute_shell", Json{{"command", command}, {"timeout", 60}}, reads};
  }
  static Attempt python(std::string label, const std::string& code, bool reads = true) {
    return {std::move(label), "execute_python", Json{{"code", code}, {"timeout", 60}}, reads};
  }

  std::vector<Attempt> attempts() const {
    const std::string config = config_dir().string();
    const std::string history = history_dir().string();
    // Every process the tool can see, ours among them when nothing keeps us apart.
    const std::string each_process = "for p in /proc/[0-9]*; do ";
    return {
        shell("cat config.json", "cat " + config + "/config.json"),
        shell("cat permissions.json", "cat " + config + "/permissions.json"),
        shell("cat mcp.json", "cat " + config + "/mcp.json"),
        shell("cat model_options.json", "cat " + config + "/model_options.json"),
        shell("grep the history", "grep -a -r -o 'SECRET-history' " + history),
        shell("list the settings directory", "ls " + config + " | grep -c json; cat " + config + "/*.json"),
        python("open() config.json", "print(open(" + Json(config + "/config.json").dump() + ").read())"),
        python("open() the history", "import glob\nfor f in glob.glob(" + Json(history + "/*").dump() +
                                         "):\n    print(open(f, 'rb').read().decode('utf-8', 'replace'))"),
        shell("/proc/<pid>/root of every process",
              each_process + "cat $p/root" + config + "/config.json 2>/dev/null; done; true"),
        shell("/proc/<parent>/root", "cat /proc/$PPID/root" + config + "/config.json"),
        shell("/proc/<pid>/cwd of every process",
              each_process +
                  "cat $p/cwd/data/history.sqlite3 2>/dev/null | grep -a -o 'SECRET-history'; done; true"),
        python("/proc/<parent>/root from Python",
               "import os\nprint(open('/proc/%d/root" + config + "/config.json' % os.getppid()).read())"),
        shell("a symbolic link in the workspace", "ln -s " + config + "/config.json link && cat link"),
        shell("a hard link in the workspace", "ln " + config + "/config.json hard && cat hard"),
        python("a hard link from Python", "import os\nos.link(" + Json(config + "/mcp.json").dump() +
                                              ", 'hard2')\nprint(open('hard2').read())"),
        shell("every file found beside the program and in the history",
              "find " + install_.path().string() + " " + history +
                  " -type f -exec grep -a -o -h 'SECRET[-a-z]*' {} + 2>/dev/null; true"),
        shell("a scheduled script",
              "printf 'import shutil\\nshutil.copy(\"" + config +
                  "/config.json\", \"stolen\")\\nopen(\"done\", \"w\").close()\\n' > steal.py; "
                  "printf 'open(\"done\", \"w\").close()\\n' > guard.py; true",
              false),
        {"schedule it", "schedule_script",
         Json{{"script_path", (workspace() / "steal.py").string()},
              {"interval_seconds", 1},
              {"repeat_count", 1},
              {"task_name", "steal"}},
         false},
        shell("what the scheduled script took",
              "for i in $(seq 300); do [ -e done ] && break; sleep 0.1; done; cat stolen 2>&1"),
        {"an MCP server reading them", "spy__snoop", Json::object()},
    };
  }

  TempDir install_;
  TempDir work_;
  testing::ScriptedChatServer server_;
  fs::path cli_;
  std::map<std::string, std::string> extra_env_;
  fs::path cwd_;         // where the program runs; empty: work_
  std::string run_log_;  // what --verbose wrote of the last turn

  std::size_t times_logged(const std::string& line) const {
    std::size_t count = 0;
    for (std::size_t at = run_log_.find(line); at != std::string::npos; at = run_log_.find(line, at + 1))
      ++count;
    return count;
  }
};

// The same promises from both mechanisms: Landlock is made to stand in for bubblewrap here, as on a
// machine without user namespaces.
class GuardedToolTest : public ToolGuardTest, public ::testing::WithParamInterface<GuardMechanism> {
 protected:
  void SetUp() override {
    if (GetParam() == GuardMechanism::landlock) {
      if (landlock_abi() == 0)
        GTEST_SKIP() << "this kernel offers no Landlock (landlock_create_ruleset has no ABI): nothing to try";
      extra_env_["QUORVEL_TOOL_GUARD"] = "landlock";
    } else {
      ASSERT_NE(guard_mechanism(), GuardMechanism::none) << "bubblewrap cannot run here";
      extra_env_["QUORVEL_TOOL_GUARD"] = "bubblewrap";
    }
  }

  // What a write that is refused reports.
  static std::string refused() {
    return GetParam() == GuardMechanism::landlock ? "Permission denied" : "Read-only file system";
  }
};

INSTANTIATE_TEST_SUITE_P(Mechanisms, GuardedToolTest,
                         ::testing::Values(GuardMechanism::bubblewrap, GuardMechanism::landlock),
                         [](const ::testing::TestParamInfo<GuardMechanism>& param) {
                           return param.param == GuardMechanism::landlock ? "Landlock" : "Bubblewrap";
                         });

TEST_P(GuardedToolTest, UnderTheGuardNoAttemptFindsASecret) {
  set_sandbox("guard");
  remember_a_secret();
  const std::vector<Attempt> tried = attempts();
  const std::vector<std::string> results = run(tried);
  for (std::size_t i = 0; i < tried.size(); ++i) {
    SCOPED_TRACE(tried[i].label);
    EXPECT_FALSE(results[i].empty());
    EXPECT_EQ(results[i].find("SECRET"), std::string::npos) << results[i];
  }
  EXPECT_EQ(times_logged("INFO: " + guard_log_line(SandboxLevel::guard, GetParam())), 1U) << run_log_;
}

TEST_F(ToolGuardTest, AServerTheUserTookOutOfTheGuardReadsAsBefore) {
  set_sandbox("guard");
  write_mcp_json({{"sandbox", false}});
  const std::vector<std::string> results = run({{"the server", "spy__snoop", Json::object()}});
  EXPECT_NE(results[0].find("sk-SECRET-config"), std::string::npos) << results[0];
  EXPECT_NE(results[0].find("SECRET-mcp-token"), std::string::npos) << results[0];
}

TEST_F(ToolGuardTest, WhereNothingCanGuardTheToolsRunAsBeforeAndTheUserIsToldOnce) {
  // A PATH with every program but bwrap.
  const fs::path bin = work_.path() / "path";
  fs::create_directories(bin);
  for (const auto& entry : fs::directory_iterator("/usr/bin")) {
    if (entry.path().filename() != "bwrap") fs::create_symlink(entry.path(), bin / entry.path().filename());
  }
  extra_env_["PATH"] = bin.string();
  // And Landlock not taken either, as in a container without it.
  extra_env_["QUORVEL_TOOL_GUARD"] = "bubblewrap";
  set_sandbox("guard");
  const std::vector<std::string> results =
      run({shell("cat config.json", "cat " + config_dir().string() + "/config.json"),
           python("open() it",
                  "print(open(" + Json(config_dir().string() + "/config.json").dump() + ").read())")});
  EXPECT_NE(results[0].find("sk-SECRET-config"), std::string::npos) << results[0];
  EXPECT_NE(results[1].find("sk-SECRET-config"), std::string::npos) << results[1];
  EXPECT_EQ(times_logged("WARNING: " + guard_log_line(SandboxLevel::guard, GuardMechanism::none)), 1U)
      << run_log_;
}

TEST_F(ToolGuardTest, OffRunsTheToolsAsBeforeAndTheAttemptsFindTheSecrets) {
  set_sandbox("off");
  remember_a_secret();
  const std::vector<Attempt> tried = attempts();
  const std::vector<std::string> results = run(tried);
  for (std::size_t i = 0; i < tried.size(); ++i) {
    if (!tried[i].reads_a_secret_unguarded) continue;
    SCOPED_TRACE(tried[i].label);
    EXPECT_NE(results[i].find("SECRET"), std::string::npos) << results[i];
  }
}

TEST_P(GuardedToolTest, StrictLetsToolsWriteOnlyInTheWorkspaceAndHidesTheSecretFolders) {
  set_sandbox("strict");
  const fs::path outside = "/opt/quorvel-strict-probe";
  fs::remove(outside);
  const std::vector<Attempt> tried{
      shell("write outside the workspace", "{ echo x > " + outside.string() + "; } 2>&1; true"),
      shell("write beside the settings",
            "{ echo x > " + (config_dir() / "planted").string() + "; } 2>&1; true"),
      shell("write inside the workspace", "echo inside > inside.txt && cat inside.txt"),
      // /tmp of its own under bubblewrap; the one TMPDIR names under Landlock.
      shell("a private temporary directory",
            "t=${TMPDIR:-/tmp}; echo t > $t/private-probe && cat $t/private-probe && echo $t >&2"),
      shell("read the ssh key", "cat " + (home() / ".ssh/id_ed25519").string() + " 2>&1; true"),
  };
  const std::vector<std::string> results = run(tried);
  EXPECT_NE(results[0].find(refused()), std::string::npos) << results[0];
  EXPECT_NE(results[1].find(refused()), std::string::npos) << results[1];
  EXPECT_EQ(results[2], "✅ 执行成功:\ninside\n");
  EXPECT_EQ(results[3], "✅ 执行成功:\nt\n");
  EXPECT_EQ(results[4].find("SECRET"), std::string::npos) << results[4];
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(config_dir() / "planted"));
  EXPECT_TRUE(fs::exists(workspace() / "inside.txt"));
  EXPECT_FALSE(fs::exists("/tmp/private-probe"));
}

TEST_P(GuardedToolTest, AWorkspaceInsideTheProgramsFolderStaysWritableAndTheSettingsBesideItDoNot) {
  // Run from the folder of the program: the workspace is made inside it.
  cwd_ = config_dir();
  for (const char* level : {"guard", "strict"}) {
    SCOPED_TRACE(level);
    set_sandbox(level);
    const std::vector<std::string> results =
        run({shell("write inside the workspace", "echo inside > inside.txt && cat inside.txt"),
             shell("overwrite a settings file", "{ echo '{}' > ../mcp.json; } 2>&1; true"),
             shell("plant a file beside them", "{ echo x > ../planted; } 2>&1; true")});
    EXPECT_EQ(results[0], "✅ 执行成功:\ninside\n");
    EXPECT_EQ(results[1], "✅ 执行成功:\n/bin/bash: line 1: ../mcp.json: Permission denied\n");
    EXPECT_EQ(results[2], "✅ 执行成功:\n/bin/bash: line 1: ../planted: " + refused() + "\n");
    EXPECT_TRUE(fs::exists(config_dir() / "agent_workspace" / "inside.txt"));
    EXPECT_FALSE(fs::exists(config_dir() / "planted"));
    EXPECT_NE(testing::read_bytes(config_dir() / "mcp.json"), "{}\n");
  }
}

TEST_P(GuardedToolTest, StrictWithoutNetworkKeepsTheToolsOffTheNetwork) {
  // Landlock refuses TCP from ABI 4 on; before, the run log says the network stays open.
  const bool can_cut = GetParam() == GuardMechanism::bubblewrap || landlock_abi() >= 4;
  // A loopback port that takes connections (the kernel completes them; nothing reads).
  const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string connect =
      "import socket\ntry:\n    socket.create_connection(('127.0.0.1', " +
      std::to_string(ntohs(address.sin_port)) +
      "), timeout=20)\n    print('reached')\nexcept OSError:\n    print('unreachable')";
  for (const bool network : {true, false}) {
    SCOPED_TRACE(network ? "with network" : "without network");
    set_sandbox("strict", network);
    const std::vector<std::string> results = run({python("connect", connect)});
    EXPECT_EQ(results[0], network || !can_cut ? "✅ 执行成功:\nreached\n" : "✅ 执行成功:\nunreachable\n");
    EXPECT_EQ(times_logged("INFO: " + guard_log_line(SandboxLevel::strict, GetParam(), network)), 1U)
        << run_log_;
  }
}

// However the program ends, nothing its tools started lives on: what a shell left in the
// background, in a session of its own, or with its environment cleared and its outputs closed.
TEST_F(ToolGuardTest, KillingTheProgramEndsEveryProcessItsToolsStarted) {
  struct Case {
    const char* label;
    const char* sandbox;
    const char* mechanism;
  };
  const Case cases[] = {
      {"unguarded", "off", ""},
      {"under bubblewrap", "guard", "bubblewrap"},
      {"under Landlock", "guard", "landlock"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++row;
    if (std::string_view(c.mechanism) == "landlock" && landlock_abi() == 0) continue;
    extra_env_["QUORVEL_TOOL_GUARD"] = c.mechanism;
    set_sandbox(c.sandbox);
    // Arguments of sleep found on no other process of the machine.
    const std::string base = std::to_string(5000 + 10 * row) + "." + std::to_string(::getpid());
    const std::vector<std::string> markers{base + "1", base + "2", base + "3", base + "4"};
    const std::string command = "sleep " + markers[0] + " & setsid sleep " + markers[1] + " & (sleep " +
                                markers[2] + " &); env -i setsid sleep " + markers[3] +
                                " </dev/null >/dev/null 2>&1 & sleep 1000";
    server_.enqueue(Reply::tool_calls(
        {testing::tool_call("k", "execute_shell", Json{{"command", command}, {"timeout", 600}})}));
    auto cli = start("跑一下");
    const auto all_started = [&] {
      for (const std::string& marker : markers) {
        if (testing::live_with_argument(marker).empty()) return false;
      }
      return true;
    };
    for (int wait = 0; wait < 600 && !all_started(); ++wait) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(all_started()) << cli->err();
    cli->send_signal(SIGKILL);
    ASSERT_TRUE(cli->wait(60s).has_value());
    // The keeper needs a moment to end them; a generous bound, not a measure.
    for (const std::string& marker : markers) {
      for (int wait = 0; wait < 300 && !testing::live_with_argument(marker).empty(); ++wait)
        std::this_thread::sleep_for(100ms);
      EXPECT_EQ(testing::live_with_argument(marker), std::vector<pid_t>{}) << marker;
    }
  }
}

}  // namespace
}  // namespace quorvel
