#include "core/permissions/tool_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Answers as the test says and counts how often it was asked.
class ScriptedApprover : public ToolApprover {
 public:
  explicit ScriptedApprover(std::function<ApprovalDecision(const CancellationToken&)> answer)
      : answer_(std::move(answer)) {}

  ApprovalDecision approve(const ApprovalRequest& request, const CancellationToken& cancellation) override {
    asked.push_back(request.tool_name);
    return answer_(cancellation);
  }

  std::vector<std::string> asked;

 private:
  std::function<ApprovalDecision(const CancellationToken&)> answer_;
};

class ToolGateTest : public ::testing::Test {
 protected:
  ToolGate gate_for(const std::string& permissions, std::shared_ptr<ToolApprover> approver) {
    dir_.write("permissions.json", permissions);
    store_ = PermissionStore::open(dir_.path() / "permissions.json", log_.callback());
    return ToolGate(store_, std::move(approver));
  }

  bool admit(ToolGate& gate, const CancellationToken& token = {}) {
    return gate.admit({"run_shell", "Code Executor", {{"command", "ls"}}}, ToolOrigin{}, token,
                      log_.callback());
  }

  testing::TempDir dir_;
  testing::LogCapture log_;
  std::shared_ptr<PermissionStore> store_;
};

TEST_F(ToolGateTest, EachAnswerDecidesTheCallAndIsSaidInTheLog) {
  struct Case {
    ApprovalDecision answer;
    bool runs;
    const char* line;
    const char* level;
  };
  const Case cases[] = {
      {ApprovalDecision::allow_once, true, "🛡️ 用户允许执行一次: run_shell", "INFO"},
      {ApprovalDecision::allow_conversation, true, "🛡️ 用户允许本次对话执行: run_shell",
       "INFO"},
      {ApprovalDecision::allow_always, true, "🛡️ 用户设置始终允许: run_shell", "INFO"},
      {ApprovalDecision::deny, false, "🛡️ 用户拒绝执行: run_shell", "WARNING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto approver = std::make_shared<ScriptedApprover>([&](const CancellationToken&) { return c.answer; });
    ToolGate gate = gate_for(R"({"mode": "all"})", approver);
    EXPECT_EQ(admit(gate), c.runs);
    EXPECT_TRUE(log_.contains("🛡️ 等待用户确认工具调用: run_shell (Code Executor)", "INFO"));
    EXPECT_TRUE(log_.contains(c.line, c.level));
    EXPECT_EQ(approver->asked, std::vector<std::string>{"run_shell"});
  }
}

TEST_F(ToolGateTest, AGrantLastsAsLongAsItsAnswerSays) {
  std::optional<ApprovalDecision> answer;
  auto approver = std::make_shared<ScriptedApprover>([&](const CancellationToken&) { return *answer; });

  // Once: the next call asks again.
  answer = ApprovalDecision::allow_once;
  ToolGate once = gate_for(R"({"mode": "all"})", approver);
  EXPECT_TRUE(admit(once));
  EXPECT_TRUE(admit(once));
  EXPECT_EQ(approver->asked.size(), 2U);

  // For the conversation: not asked again until the conversation starts afresh.
  approver->asked.clear();
  answer = ApprovalDecision::allow_conversation;
  ToolGate conversation = gate_for(R"({"mode": "all"})", approver);
  EXPECT_TRUE(admit(conversation));
  EXPECT_TRUE(admit(conversation));
  EXPECT_TRUE(log_.contains("🛡️ 本次对话已允许执行: run_shell", "INFO"));
  EXPECT_EQ(approver->asked.size(), 1U);
  conversation.forget_conversation();
  EXPECT_TRUE(admit(conversation));
  EXPECT_EQ(approver->asked.size(), 2U);

  // Always: the rule is written to the file, and a gate built from it later never asks.
  approver->asked.clear();
  answer = ApprovalDecision::allow_always;
  ToolGate always = gate_for(R"({"mode": "all"})", approver);
  EXPECT_TRUE(admit(always));
  EXPECT_EQ(read_permissions_file(dir_.path() / "permissions.json").settings.rules.at("run_shell"),
            PermissionRule::allow);
  ToolGate(store_, approver)
      .admit({"run_shell", "Code Executor", Json::object()}, ToolOrigin{}, {}, log_.callback());
  EXPECT_EQ(approver->asked.size(), 1U);
}

TEST_F(ToolGateTest, WithoutAnAnswerTheCallIsRefused) {
  struct Case {
    const char* label;
    const char* permissions;
    bool with_approver;
    bool cancelled_before;
    const char* line;
  };
  const Case cases[] = {
      {"a deny rule, nobody asked", R"({"mode": "auto", "rules": {"run_shell": "deny"}})", true, false,
       "🛡️ 工具权限规则禁止执行，已拒绝: run_shell"},
      {"nobody to ask", R"({"mode": "all"})", false, false,
       "🛡️ 没有可以询问用户的地方，已拒绝: run_shell"},
      {"aborted before asking", R"({"mode": "all"})", true, true,
       "🛡️ 对话已中断，视为拒绝: run_shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto approver = std::make_shared<ScriptedApprover>(
        [](const CancellationToken&) { return ApprovalDecision::allow_once; });
    ToolGate gate = gate_for(c.permissions, c.with_approver ? approver : nullptr);
    const CancellationToken token;
    if (c.cancelled_before) token.cancel();
    EXPECT_FALSE(admit(gate, token));
    EXPECT_TRUE(log_.contains(c.line, "WARNING"));
    EXPECT_TRUE(approver->asked.empty());
  }
}

TEST_F(ToolGateTest, AnAbortDuringTheQuestionOrAFailingApproverRefuses) {
  // The user said yes just as the turn was aborted: the abort wins.
  auto late = std::make_shared<ScriptedApprover>([](const CancellationToken& token) {
    token.cancel();
    return ApprovalDecision::allow_once;
  });
  ToolGate raced = gate_for(R"({"mode": "all"})", late);
  EXPECT_FALSE(admit(raced));
  EXPECT_TRUE(log_.contains("🛡️ 对话已中断，视为拒绝: run_shell", "WARNING"));

  auto failing = std::make_shared<ScriptedApprover>(
      [](const CancellationToken&) -> ApprovalDecision { throw std::runtime_error("窗口已关闭"); });
  ToolGate broken = gate_for(R"({"mode": "all"})", failing);
  EXPECT_FALSE(admit(broken));
  EXPECT_TRUE(log_.contains("❌ 询问用户时出错，已拒绝: run_shell - 窗口已关闭", "ERROR"));
}

TEST(ToolGate, WithoutRulesEveryCallRunsUnasked) {
  auto approver =
      std::make_shared<ScriptedApprover>([](const CancellationToken&) { return ApprovalDecision::deny; });
  ToolGate gate(nullptr, approver);
  EXPECT_TRUE(gate.admit({"run_shell", "Code Executor", Json::object()}, ToolOrigin{}, {}, {}));
  EXPECT_TRUE(approver->asked.empty());
}

}  // namespace
}  // namespace quorvel
