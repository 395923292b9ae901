#pragma once

#include <memory>
#include <set>
#include <string>

#include "core/permissions/permission_store.h"
#include "core/permissions/tool_approver.h"
#include "core/util/cancellation.h"
#include "core/util/log.h"

namespace quorvel {

// The tool result of a call the user (or a rule) refused.
inline constexpr const char* kDeniedToolResult =
    "❌ 用户拒绝执行此工具调用，请不要重试，可以换一种方式或询问用户。";

// Decides, before a tool runs, whether it may: the rule of permissions.json, the grants of this
// conversation, and the user's answer when the rule says ask. Without a store every call may run,
// as before rules existed; without an approver a call that needs asking is refused.
class ToolGate {
 public:
  ToolGate() = default;
  ToolGate(std::shared_ptr<PermissionStore> store, std::shared_ptr<ToolApprover> approver);

  // Whether the call may run. Logs every decision that is not a plain allow.
  bool admit(const ApprovalRequest& call, const ToolOrigin& origin, const CancellationToken& cancellation,
             const LogCallback& log);

  // The store the rules come from; null without one.
  const std::shared_ptr<PermissionStore>& store() const { return store_; }

  // "Allow for this conversation" ends here.
  void forget_conversation() { conversation_grants_.clear(); }

 private:
  bool ask(const ApprovalRequest& call, const CancellationToken& cancellation, const LogCallback& log);
  void remember_always(const std::string& tool_name, const LogCallback& log);

  std::shared_ptr<PermissionStore> store_;
  std::shared_ptr<ToolApprover> approver_;
  std::set<std::string> conversation_grants_;
};

}  // namespace quorvel
