#include "core/permissions/tool_gate.h"

#include <exception>

namespace quorvel {

namespace {

void write_log(const LogCallback& log, const std::string& message, const char* level) {
  if (log) log(message, level);
}

}  // namespace

ToolGate::ToolGate(std::shared_ptr<PermissionStore> store, std::shared_ptr<ToolApprover> approver)
    : store_(std::move(store)), approver_(std::move(approver)) {}

bool ToolGate::admit(const ApprovalRequest& call, const ToolOrigin& origin,
                     const CancellationToken& cancellation, const LogCallback& log) {
  if (!store_) return true;
  switch (rule_for_call(store_->settings(), call.tool_name, origin, call.arguments)) {
    case PermissionRule::allow:
      return true;
    case PermissionRule::deny:
      write_log(log, "🛡️ 工具权限规则禁止执行，已拒绝: " + call.tool_name,
                level::kWarning);
      return false;
    case PermissionRule::ask:
      break;
  }
  if (conversation_grants_.contains(call.tool_name)) {
    write_log(log, "🛡️ 本次对话已允许执行: " + call.tool_name, level::kInfo);
    return true;
  }
  return ask(call, cancellation, log);
}

bool ToolGate::ask(const ApprovalRequest& call, const CancellationToken& cancellation,
                   const LogCallback& log) {
  if (!approver_) {
    write_log(log, "🛡️ 没有可以询问用户的地方，已拒绝: " + call.tool_name,
              level::kWarning);
    return false;
  }
  if (cancellation.cancelled()) {
    write_log(log, "🛡️ 对话已中断，视为拒绝: " + call.tool_name, level::kWarning);
    return false;
  }
  write_log(log, "🛡️ 等待用户确认工具调用: " + call.tool_name + " (" + call.plugin_name + ")",
            level::kInfo);
  ApprovalDecision decision = ApprovalDecision::deny;
  try {
    decision = approver_->approve(call, cancellation);
  } catch (const std::exception& error) {
    write_log(log, "❌ 询问用户时出错，已拒绝: " + call.tool_name + " - " + error.what(), level::kError);
    return false;
  }
  // The answer may have raced the abort; an aborted turn runs nothing it had to ask about.
  if (cancellation.cancelled()) {
    write_log(log, "🛡️ 对话已中断，视为拒绝: " + call.tool_name, level::kWarning);
    return false;
  }
  switch (decision) {
    case ApprovalDecision::allow_once:
      write_log(log, "🛡️ 用户允许执行一次: " + call.tool_name, level::kInfo);
      return true;
    case ApprovalDecision::allow_conversation:
      write_log(log, "🛡️ 用户允许本次对话执行: " + call.tool_name, level::kInfo);
      conversation_grants_.insert(call.tool_name);
      return true;
    case ApprovalDecision::allow_always:
      write_log(log, "🛡️ 用户设置始终允许: " + call.tool_name, level::kInfo);
      remember_always(call.tool_name, log);
      return true;
    case ApprovalDecision::deny:
      break;
  }
  write_log(log, "🛡️ 用户拒绝执行: " + call.tool_name, level::kWarning);
  return false;
}

void ToolGate::remember_always(const std::string& tool_name, const LogCallback& log) {
  try {
    store_->set_rule(tool_name, PermissionRule::allow);
  } catch (const std::exception& error) {
    write_log(log, std::string("❌ 保存工具权限失败，本次运行中仍然允许: ") + error.what(), level::kError);
  }
}

}  // namespace quorvel
