// The desktop keyring, for real: run by session_keyring.sh inside a private session bus with a
// GNOME keyring of its own (tests named *WithoutBus* run with no bus at all).

#include "keyring/system_keyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/permissions/tool_guard_plan.h"
#include "core/platform/tool_guard.h"
#include "core/util/json.h"
#include "support/child_process.h"
#include "support/program_copy.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::TempDir;
namespace fs = std::filesystem;

using Outcome = KeyStoreResult::Outcome;

TEST(SystemKeyring, KeepsReadsAndForgetsTheKey) {
  SystemKeyring keyring("quorvel-test", "round-trip");
  ASSERT_EQ(keyring.write_key("sk-钥匙-1").outcome, Outcome::done) << keyring.write_key("x").problem;
  const KeyStoreResult read = keyring.read_key();
  EXPECT_EQ(read.outcome, Outcome::done);
  EXPECT_EQ(read.key, "sk-钥匙-1");

  ASSERT_TRUE(keyring.write_key("sk-2").done());
  EXPECT_EQ(keyring.read_key().key, "sk-2");

  EXPECT_TRUE(keyring.erase_key().done());
  EXPECT_EQ(keyring.read_key().outcome, Outcome::absent);
}

TEST(SystemKeyring, EntriesOfOtherNamesAreTheirOwn) {
  SystemKeyring first("quorvel-test", "first");
  SystemKeyring second("quorvel-test", "second");
  ASSERT_TRUE(first.write_key("sk-first").done());
  EXPECT_EQ(second.read_key().outcome, Outcome::absent);
  first.erase_key();
}

// The terminal program reads the key the window put in the keyring when config.json holds none.
TEST(SystemKeyring, TheTerminalProgramUsesTheKeyringsKey) {
  SystemKeyring keyring;
  ASSERT_TRUE(keyring.write_key("sk-from-keyring").done());
  const TempDir install;
  const TempDir data;
  const fs::path cli = testing::install_program_copy(install, QUORVEL_CLI_PATH);
  ScriptedChatServer server;
  install.write("bin/config.json", Json{{"api_key", ""},
                                        {"api_url", server.url()},
                                        {"model_name", "m"},
                                        {"custom_plugin_paths", Json::array()}}
                                       .dump());
  server.enqueue(Reply::text("whole"));
  server.enqueue(Reply::sse_pieces({"好"}));
  ChildProcess run({cli.string(), "你好"}, {{"QUORVEL_DATA_DIR", data.path().string()}}, install.path());
  EXPECT_EQ(run.wait(60s), 0) << run.err();
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-from-keyring");
  keyring.erase_key();
}

// Under "strict" the programs of the tools do not reach the session bus, so not the keyring either;
// under "guard" they do, as any program of the user's would.
TEST(SystemKeyring, StrictToolsCannotReachTheKeyring) {
  ASSERT_EQ(std::system("printf sk-probe | secret-tool store --label=probe service quorvel-probe"), 0);
  const TempDir workspace;
  struct Case {
    SandboxLevel level;
    bool found;
  };
  for (const Case c : {Case{SandboxLevel::guard, true}, Case{SandboxLevel::strict, false}}) {
    SCOPED_TRACE(c.level == SandboxLevel::strict ? "strict" : "guard");
    PermissionSettings settings;
    settings.sandbox = c.level;
    const SandboxScope scope(settings);
    const GuardedCommand command = guard_tool_command({"secret-tool", "lookup", "service", "quorvel-probe"},
                                                      workspace.path(), workspace.path());
    if (guard_mechanism() == GuardMechanism::none) GTEST_SKIP() << "no guard can run here";
    ChildProcess run(command.argv, {}, workspace.path());
    run.wait(30s);
    EXPECT_EQ(run.out().find("sk-probe") != std::string::npos, c.found) << run.err();
  }
}

TEST(SystemKeyringWithoutBus, SaysItIsUnavailableInsteadOfFailingQuietly) {
  SystemKeyring keyring("quorvel-test", "nobus");
  const KeyStoreResult read = keyring.read_key();
  EXPECT_EQ(read.outcome, Outcome::unavailable);
  EXPECT_FALSE(read.problem.empty());
  EXPECT_EQ(keyring.write_key("sk-x").outcome, Outcome::unavailable);
}

}  // namespace
}  // namespace quorvel
