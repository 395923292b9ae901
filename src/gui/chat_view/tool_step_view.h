#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

#include "core/util/json.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/theme.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel::gui {

// How a step's duration reads: "0.4 秒", "12 秒", "2 分 5 秒".
QString step_duration_text(std::chrono::milliseconds duration);
// The arguments on one line, as compact JSON; text the model sent that did not parse stays as it was.
QString step_arguments_line(const Json& arguments);
// The arguments in full, indented.
QString step_arguments_whole(const Json& arguments);

// One tool call in the agent's column, live or reopened: "🔧 name · plugin", the arguments on one
// line, the state at the right (running, ✅ or ❌ with the duration, interrupted), and under "展开"
// the arguments in full and the result. An approval card, while it asks about the call, stands in
// the step under its head.
class ToolStepView : public QFrame {
  Q_OBJECT

 public:
  enum class State { running, succeeded, failed, interrupted };

  ToolStepView(const Fonts& fonts, const TagFormats& formats, std::string call_id, std::string tool_name,
               std::string plugin_name, Json arguments, QWidget* parent = nullptr);

  // The call came back with `result`, shown as `folded` (its first lines) until asked for in full. A
  // duration that was never measured (a stored step) is left out.
  void finish(bool succeeded, std::string result, std::string folded,
              std::optional<std::chrono::milliseconds> duration);
  // The turn ended before the call came back.
  void interrupt();
  // Puts `card` under the head in place of the arguments line, until `card_answered` says what the
  // user decided: then the card goes and the decision stays as a line of the step.
  void hold_card(QWidget* card);
  void card_answered(const QString& decision);

  State state() const { return state_; }
  const std::string& call_id() const { return call_id_; }
  const std::string& tool_name() const { return tool_name_; }
  const std::string& result() const { return result_; }

  QLabel* head_label() const { return head_label_; }
  QLabel* status_label() const { return status_label_; }
  QLabel* arguments_label() const { return arguments_label_; }
  QPushButton* unfold_button() const { return unfold_button_; }
  // What the unfolded step shows; null while folded.
  QWidget* details() const { return details_; }
  QLabel* decision_label() const { return decision_label_; }
  bool unfolded() const { return details_ != nullptr && !details_->isHidden(); }
  void toggle();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide_arguments();
  void build_details();
  QString status_text() const;
  bool shows_arguments_line() const;

  const Fonts& fonts_;
  const TagFormats& formats_;
  std::string call_id_;
  std::string tool_name_;
  Json arguments_;
  std::string result_;
  std::string folded_result_;
  State state_ = State::running;
  std::optional<std::chrono::milliseconds> duration_;
  // While the call runs, the state says for how long, once a second.
  QTimer running_clock_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  QString arguments_line_;
  QVBoxLayout* column_ = nullptr;
  QLabel* head_label_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* arguments_label_ = nullptr;
  QPushButton* unfold_button_ = nullptr;
  QWidget* details_ = nullptr;
  QPointer<QWidget> card_;
  QLabel* decision_label_ = nullptr;
};

}  // namespace quorvel::gui
