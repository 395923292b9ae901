#pragma once

#include <string>

#include "core/util/cancellation.h"
#include "core/util/json.h"

namespace quorvel {

enum class ApprovalDecision {
  allow_once,
  allow_conversation,  // until the engine's conversation starts afresh
  allow_always,        // written to permissions.json as the tool's own rule
  deny,
};

// One call waiting for the user's word.
struct ApprovalRequest {
  std::string tool_name;
  std::string plugin_name;
  Json arguments;
};

// Asks the user about a tool call. Called on the turn's worker thread, which waits for the answer;
// an implementation that shows the question elsewhere (the window) posts it and blocks until it is
// answered. It must answer `deny` soon after `cancellation` fires: an abort of the turn denies.
class ToolApprover {
 public:
  virtual ~ToolApprover() = default;
  virtual ApprovalDecision approve(const ApprovalRequest& request, const CancellationToken& cancellation) = 0;
};

// Says yes to every question, once at a time: for runs where the user agreed to everything up front.
class ApproveEverything final : public ToolApprover {
 public:
  ApprovalDecision approve(const ApprovalRequest&, const CancellationToken&) override {
    return ApprovalDecision::allow_once;
  }
};

}  // namespace quorvel
