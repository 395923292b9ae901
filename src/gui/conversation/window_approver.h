#pragma once

#include <functional>
#include <memory>

#include "core/permissions/tool_approver.h"
#include "gui/conversation/approval_card.h"

namespace quorvel::gui {

class QtRootWindow;

// Asks about tool calls with a card in the chat. `approve` runs on the turn's worker thread: it posts
// the card to the window and waits for the answer, for the turn's abort, or for the window to go,
// whichever comes first; the last two answer deny. The worker holds only the shared answer and the
// window handle, never a widget, so it may outlive the window.
class WindowApprover final : public ToolApprover {
 public:
  // Puts a card for the request into the agent's column, gives it the focus and returns it. Runs on
  // the UI thread only, and only while the window is there.
  using CardMaker = std::function<ApprovalCard*(const ApprovalRequest&, ApprovalCard::AnswerHandler)>;

  WindowApprover(std::shared_ptr<QtRootWindow> root, CardMaker make_card);

  ApprovalDecision approve(const ApprovalRequest& request, const CancellationToken& cancellation) override;

 private:
  struct PendingAnswer;

  std::shared_ptr<QtRootWindow> root_;
  CardMaker make_card_;
};

}  // namespace quorvel::gui
