#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/permissions/tool_approver.h"

namespace quorvel {

// Asks on the terminal with one key: y allows once, a for this conversation, A always, n or Esc
// denies. The terminal is put in single-key mode for the question and restored after it. With no
// terminal to ask on, every question is denied and a line on stderr says so.
class TerminalApprover final : public ToolApprover {
 public:
  explicit TerminalApprover(std::filesystem::path terminal = "/dev/tty");

  ApprovalDecision approve(const ApprovalRequest& request, const CancellationToken& cancellation) override;

 private:
  std::filesystem::path terminal_;
};

// The question as the terminal shows it. Control and direction-changing characters of the arguments
// are written escaped, so the model cannot repaint or reorder what the user reads; a very long text
// keeps its head and its tail.
std::string terminal_question(const ApprovalRequest& request);

// What a key answers; nothing for keys that answer nothing.
std::optional<ApprovalDecision> decision_for_key(char key);

}  // namespace quorvel
