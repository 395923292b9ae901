#pragma once

#include <QFrame>
#include <functional>

#include "core/permissions/tool_approver.h"
#include "gui/theme.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvel::gui {

// A string value longer than this is shown cut, with "…", until the card is unfolded.
inline constexpr std::size_t kFoldedValueChars = 200;

// The arguments as indented JSON; with `fold`, every string value over kFoldedValueChars characters
// is cut there and ends in "…".
QString approval_arguments_text(const Json& arguments, bool fold);
// What the card shows once answered, e.g. "已允许（本次）".
QString approval_decision_text(ApprovalDecision decision);

// The question about one tool call in the agent's column: the tool, its plugin, its arguments, and
// the four answers. Enter allows once, Esc denies. Answered once: then the buttons are disabled and
// the card shows the decision.
class ApprovalCard : public QFrame {
  Q_OBJECT

 public:
  // Takes the user's answer and returns the one that holds: an abort may have answered first.
  using AnswerHandler = std::function<ApprovalDecision(ApprovalDecision)>;

  ApprovalCard(const ApprovalRequest& request, const Fonts& fonts, AnswerHandler on_answer,
               QWidget* parent = nullptr);

  // The user's answer: passed on once, later ones are ignored. The card shows the decision that holds.
  void answer(ApprovalDecision decision);
  // Shows the decision and disables the buttons, without passing anything on (an abort answered).
  void mark_answered(ApprovalDecision decision);
  bool answered() const { return answered_; }

  QPushButton* button(ApprovalDecision decision) const;
  QPushButton* unfold_button() const { return unfold_button_; }
  QPlainTextEdit* arguments_view() const { return arguments_view_; }
  QLabel* status_label() const { return status_label_; }

 Q_SIGNALS:
  // The decision that holds, once the card shows it.
  void decided(ApprovalDecision decision);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void toggle_folding();
  void fit_arguments_height();

  Json arguments_;
  AnswerHandler on_answer_;
  bool answered_ = false;
  bool folded_ = true;
  QPlainTextEdit* arguments_view_ = nullptr;
  QPushButton* unfold_button_ = nullptr;
  QLabel* status_label_ = nullptr;
  QPushButton* allow_once_button_ = nullptr;
  QPushButton* allow_conversation_button_ = nullptr;
  QPushButton* allow_always_button_ = nullptr;
  QPushButton* deny_button_ = nullptr;
};

}  // namespace quorvel::gui
