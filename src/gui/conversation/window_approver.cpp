#include "gui/conversation/window_approver.h"

#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "gui/conversation/approval_card.h"
#include "gui/qt_root_window.h"

namespace quorvel::gui {

namespace {

// How often the waiting worker looks at the abort and at the window; the token cannot wake it.
constexpr std::chrono::milliseconds kPollInterval{50};

}  // namespace

// The answer to one question, shared by the worker that waits and the card that gives it.
struct WindowApprover::PendingAnswer {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<ApprovalDecision> decision;
  // Touched on the UI thread only.
  QPointer<ApprovalCard> card;

  // The first answer holds; returns it.
  ApprovalDecision give(ApprovalDecision answer) {
    {
      const std::lock_guard lock(mutex);
      if (decision) return *decision;
      decision = answer;
    }
    answered.notify_all();
    return answer;
  }
};

WindowApprover::WindowApprover(std::shared_ptr<QtRootWindow> root, CardMaker make_card)
    : root_(std::move(root)), make_card_(std::move(make_card)) {}

ApprovalDecision WindowApprover::approve(const ApprovalRequest& request,
                                         const CancellationToken& cancellation) {
  const auto pending = std::make_shared<PendingAnswer>();
  root_->after(0, [pending, request, make_card = make_card_] {
    ApprovalCard* card =
        make_card(request, [pending](ApprovalDecision decision) { return pending->give(decision); });
    // Should the worker stop waiting first, its later post marks this card.
    pending->card = card;
  });

  std::unique_lock lock(pending->mutex);
  while (!pending->decision) {
    if (cancellation.cancelled() || !root_->attached()) {
      pending->decision = ApprovalDecision::deny;
      lock.unlock();
      root_->after(0, [pending] {
        if (pending->card && !pending->card->answered()) pending->card->mark_answered(ApprovalDecision::deny);
      });
      return ApprovalDecision::deny;
    }
    pending->answered.wait_for(lock, kPollInterval);
  }
  return *pending->decision;
}

}  // namespace quorvel::gui
