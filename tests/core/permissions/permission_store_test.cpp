#include "core/permissions/permission_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/config/app_config.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky. The struct starts zeroed, so a failed stat gives 0 and cannot pass for 0600.
unsigned mode_of(const fs::path& file) {
  struct stat status {};
  ::stat(file.c_str(), &status);
  return status.st_mode & 07777U;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PermissionsFile, LivesBesideConfigJson) {
  EXPECT_EQ(permissions_file_path().parent_path(), config_file_path().parent_path());
  EXPECT_EQ(permissions_file_path().filename(), "permissions.json");
}

TEST(PermissionsFile, AMissingFileIsAutomaticWithoutRulesAndIsNotCreated) {
  TempDir dir;
  LogCapture log;
  const auto store = PermissionStore::open(dir.path() / "permissions.json", log.callback());
  EXPECT_EQ(store->settings(), PermissionSettings{});
  // A missing file is the normal first start, unlike a broken one, so it must not cause a warning.
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PermissionsFile, TheDocumentedFormReadsBackAndUnknownMembersAreIgnored) {
  TempDir dir;
  const fs::path file = dir.write("permissions.json", R"({"mode": "dangerous", "comment": "mine",
      "rules": {"execute_shell": "ask", "calculate": "allow", "delete_folder": "deny"}})");
  const LoadedPermissions loaded = read_permissions_file(file);
  EXPECT_EQ(loaded.problem, std::nullopt);
  EXPECT_EQ(loaded.settings, (PermissionSettings{PermissionMode::dangerous,
                                                 {{"execute_shell", PermissionRule::ask},
                                                  {"calculate", PermissionRule::allow},
                                                  {"delete_folder", PermissionRule::deny}}}));
  // Both members are optional: an empty object gives the same defaults as no file at all.
  EXPECT_EQ(read_permissions_file(dir.write("p2.json", "{}")).settings, PermissionSettings{});
}

TEST(PermissionsFile, AByteOrderMarkAndTheCaseOfTheKnownWordsAreAccepted) {
  struct AcceptedCase {
    std::string text;
    PermissionSettings settings;
  };
  const AcceptedCase cases[] = {
      {"\xEF\xBB\xBF{}", PermissionSettings{}},
      {"\xEF\xBB\xBF{\"mode\": \"dangerous\"}", {PermissionMode::dangerous, {}}},
      {R"({"mode": "All"})", {PermissionMode::all, {}}},
      {R"({"mode": "AUTO", "rules": {"execute_shell": "Deny", "read_file": "ALLOW"}})",
       {PermissionMode::automatic,
        {{"execute_shell", PermissionRule::deny}, {"read_file", PermissionRule::allow}}}},
      {R"({"sandbox": "Strict", "sandbox_network": false})",
       {PermissionMode::automatic, {}, SandboxLevel::strict, false}},
      {R"({"sandbox": "OFF"})", {PermissionMode::automatic, {}, SandboxLevel::off, true}},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const LoadedPermissions loaded = read_permissions_file(dir.write("permissions.json", c.text));
    EXPECT_EQ(loaded.problem, std::nullopt);
    EXPECT_EQ(loaded.settings, c.settings);
  }
}

TEST(PermissionsFile, ABrokenFileMakesEveryCallAskAndIsLeftAsItIs) {
  struct BrokenCase {
    std::string text;
    std::string problem;
  };
  const BrokenCase cases[] = {
      {R"({"mode": "dangerous",)", "不是有效的 JSON: "},
      {"[]", "内容不是 JSON 对象"},
      {R"({"mode": "careful"})", R"(mode 必须是 "auto"、"dangerous" 或 "all"，而不是 "careful")"},
      {R"({"mode": null})", R"(mode 必须是 "auto"、"dangerous" 或 "all"，而不是 null)"},
      {R"({"mode": "all", "rules": ["execute_shell"]})", "rules 必须是 JSON 对象"},
      {R"({"rules": {"execute_shell": "Denied"}})",
       R"(工具 execute_shell 的规则必须是 "allow"、"ask" 或 "deny"，而不是 "Denied")"},
      {R"({"mode": "auto", "rules": {"execute_shell": "deny",}})", "不是有效的 JSON: "},
      {R"({"sandbox": "sandboxed"})", R"(sandbox 必须是 "guard"、"strict" 或 "off"，而不是 "sandboxed")"},
      {R"({"sandbox": "strict", "sandbox_network": "no"})",
       R"(sandbox_network 必须是 true 或 false，而不是 "no")"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const fs::path file = dir.write("permissions.json", c.text);
    LogCapture log;
    const auto store = PermissionStore::open(file, log.callback());
    EXPECT_EQ(store->settings(), strict_permissions());
    EXPECT_EQ(store->settings().sandbox, SandboxLevel::strict);
    for (const char* tool : {"execute_shell", "read_file", "calculate"}) {
      EXPECT_EQ(rule_for_call(store->settings(), tool, ToolOrigin{}, Json::object()), PermissionRule::ask)
          << tool;
    }
    const std::string expected_start = "工具权限文件 " + file.string() + " 有误（" + c.problem;
    const std::optional<std::string> notice = store->problem_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->substr(0, expected_start.size()), expected_start);
    EXPECT_TRUE(notice->ends_with("）。在修正之前，每次调用工具都会先询问你；文件保持原样。")) << *notice;
    ASSERT_EQ(log.entries().size(), 1U);
    EXPECT_EQ(log.entries()[0].level, "WARNING");
    EXPECT_EQ(log.entries()[0].message, "⚠️ " + *notice);
    EXPECT_EQ(read_bytes(file), c.text);
  }
  TempDir dir;
  fs::create_directories(dir.path() / "permissions.json");
  EXPECT_EQ(read_permissions_file(dir.path() / "permissions.json").problem, "无法读取文件");
}

TEST(PermissionsFile, TheStrictSettingsHoldUntilTheFileIsFixed) {
  TempDir dir;
  const fs::path file =
      dir.write("permissions.json", R"({"mode": "auto", "rules": {"calculate": "allow",}})");
  LogCapture log;
  const auto store = PermissionStore::open(file, log.callback());
  EXPECT_EQ(store->settings(), strict_permissions());
  EXPECT_EQ(store->settings(), strict_permissions());
  std::ofstream(file) << R"({"mode": "auto", "rules": {"calculate": "allow"}})";
  EXPECT_EQ(store->settings(),
            (PermissionSettings{PermissionMode::automatic, {{"calculate", PermissionRule::allow}}}));
  EXPECT_EQ(store->problem_notice(), std::nullopt);
  ASSERT_EQ(log.entries().size(), 2U);
  EXPECT_EQ(log.entries()[1].message, "✅ 工具权限文件 " + file.string() + " 已修正，其中的设置现在生效");
}

TEST(PermissionsFile, ARuleIsWrittenOwnerOnlyInTheFileFormKeepingWhatTheFileHeld) {
  TempDir dir;
  const fs::path file =
      dir.write("permissions.json", R"({"mode": "all", "rules": {"calculate": "deny"}, "comment": "mine"})");
  // Sets 0644, so that the 0600 checked below must come from the write and not from how the file
  // was created.
  fs::permissions(
      file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const auto store = PermissionStore::open(file, {});
  // Changed on disk after the start: the next write keeps that change.
  std::ofstream(file) << R"({"mode": "dangerous", "rules": {"calculate": "deny"}, "comment": "mine"})";
  // The stream above was a temporary, closed at the end of its statement, so the new text is on
  // disk before set_rule reads it. The store was opened with mode "all" and must now pick up
  // "dangerous".
  store->set_rule("execute_shell", PermissionRule::allow);
  EXPECT_EQ(read_bytes(file), R"({
  "mode": "dangerous",
  "rules": {
    "calculate": "deny",
    "execute_shell": "allow"
  },
  "comment": "mine"
})");
  EXPECT_EQ(mode_of(file), 0600U);
  // No helper file may stay behind next to the real one.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"permissions.json"});
  // The memory follows the merged file, so a mode changed on disk takes effect with the next rule.
  EXPECT_EQ(
      store->settings(),
      (PermissionSettings{PermissionMode::dangerous,
                          {{"calculate", PermissionRule::deny}, {"execute_shell", PermissionRule::allow}}}));
}

TEST(PermissionsFile, ARuleForAMissingFileWritesTheWholeForm) {
  TempDir dir;
  const fs::path file = dir.path() / "permissions.json";
  // This constructor is given its settings directly; with no file to merge into, the written mode
  // "all" can only come from them.
  PermissionStore store(file, {PermissionMode::all, {}});
  store.set_rule("read_file", PermissionRule::allow);
  EXPECT_EQ(read_bytes(file),
            "{\n  \"mode\": \"all\",\n  \"rules\": {\n    \"read_file\": \"allow\"\n  }\n}");
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(read_permissions_file(file).settings, store.settings());
}

TEST(PermissionsFile, AFileBrokenMeanwhileOrAWriteThatFailsKeepsTheRuleForThisRunOnly) {
  TempDir dir;
  const fs::path file = dir.write("permissions.json", R"({"mode": "all"})");
  const auto store = PermissionStore::open(file, {});
  std::ofstream(file) << R"({"mode": "all",)";
  // The rule is in memory even though the call throws, so a caller that catches the error can go
  // on with the user's answer. The broken text is left for the user to repair instead of being
  // overwritten.
  EXPECT_THROW(store->set_rule("read_file", PermissionRule::allow), std::runtime_error);
  EXPECT_EQ(read_bytes(file), R"({"mode": "all",)");
  EXPECT_EQ(store->settings().rules.at("read_file"), PermissionRule::allow);

  // The parent directory "gone" does not exist, so here it is the write that fails, not the
  // reading of old content.
  PermissionStore nowhere(dir.path() / "gone" / "permissions.json", {});
  EXPECT_THROW(nowhere.set_rule("read_file", PermissionRule::deny), std::runtime_error);
  EXPECT_EQ(nowhere.settings().rules.at("read_file"), PermissionRule::deny);
}

TEST(PermissionsFile, ReplacingWritesExactlyTheGivenSettings) {
  TempDir dir;
  const fs::path file = dir.write("permissions.json", "not json");
  PermissionStore store(file, {});
  const PermissionSettings settings{PermissionMode::dangerous, {{"http_get", PermissionRule::ask}}};
  store.replace(settings);
  EXPECT_EQ(read_permissions_file(file).settings, settings);
  EXPECT_EQ(read_permissions_file(file).problem, std::nullopt);
  EXPECT_EQ(mode_of(file), 0600U);
  const PermissionSettings sandboxed{PermissionMode::automatic, {}, SandboxLevel::strict, false};
  store.replace(sandboxed);
  EXPECT_EQ(read_permissions_file(file).settings, sandboxed);
}

}  // namespace
}  // namespace quorvel
