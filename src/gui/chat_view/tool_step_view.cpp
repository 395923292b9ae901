#include "gui/chat_view/tool_step_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "gui/chat_view/foldable_bubble.h"
#include "gui/chat_view/measured_label.h"

namespace quorvel::gui {

namespace {

constexpr const char* kStepBackground = "#f7f7f7";
constexpr const char* kQuietText = "#888888";
constexpr const char* kRunningText = "#576b95";
constexpr const char* kFailedText = "#d14";
constexpr const char* kToggleColor = "#576b95";
constexpr qsizetype kMeasuredCharacters = 400;

QString toggle_text(bool folded) {
  return folded ? QStringLiteral("展开") : QStringLiteral("收起");
}

void set_text_color(QWidget& widget, const char* color) {
  QPalette look = widget.palette();
  look.setColor(QPalette::WindowText, QColor(color));
  widget.setPalette(look);
}

void set_up_label(QLabel& label, const QFont& font, const char* name) {
  label.setObjectName(QLatin1String(name));
  label.setFont(font);
  label.setTextFormat(Qt::PlainText);
}

QLabel* make_label(const QString& text, const QFont& font, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  set_up_label(*label, font, name);
  return label;
}

// For the short lines every step has, which start with a colour emoji.
QLabel* make_measured_label(const QString& text, const Fonts& fonts, const QFont& font, const char* name,
                            QWidget* parent) {
  auto* label = new MeasuredLabel(text, fonts.label_sizes, parent);
  set_up_label(*label, font, name);
  return label;
}

std::string dumped(const Json& value, int indent) {
  // A model may send bytes that are not UTF-8; the step is shown all the same.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

QString step_duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  // A call that came back at once still took a moment: never "0.0 秒".
  if (ms < 10'000)
    return QString::number(std::max(0.1, static_cast<double>(ms) / 1000.0), 'f', 1) + QStringLiteral(" 秒");
  const auto seconds = static_cast<long long>(std::llround(static_cast<double>(ms) / 1000.0));
  if (seconds < 60) return QString::number(seconds) + QStringLiteral(" 秒");
  return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}

QString step_arguments_line(const Json& arguments) {
  if (arguments.is_string()) {
    QString raw = QString::fromStdString(arguments.get<std::string>());
    return raw.replace(QLatin1Char('\n'), QLatin1Char(' '));
  }
  return QString::fromStdString(dumped(arguments, -1));
}

QString step_arguments_whole(const Json& arguments) {
  if (arguments.is_string()) return QString::fromStdString(arguments.get<std::string>());
  return QString::fromStdString(dumped(arguments, 2));
}

ToolStepView::ToolStepView(const Fonts& fonts, const TagFormats& formats, std::string call_id,
                           std::string tool_name, std::string plugin_name, Json arguments, QWidget* parent)
    : QFrame(parent),
      fonts_(fonts),
      formats_(formats),
      call_id_(std::move(call_id)),
      tool_name_(std::move(tool_name)),
      arguments_(std::move(arguments)),
      arguments_line_(step_arguments_line(arguments_)) {
  setObjectName(QStringLiteral("toolStep"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("QFrame#toolStep { background: %1; border: 1px solid %2; border-radius: 6px; }")
          .arg(QLatin1String(kStepBackground), QLatin1String(colors::kBorder)));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(10, 6, 10, 6);
  column_->setSpacing(2);

  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  QString title = QStringLiteral("🔧 ") +
                  (tool_name_.empty() ? QStringLiteral("工具结果") : QString::fromStdString(tool_name_));
  if (!plugin_name.empty()) title += QStringLiteral(" · ") + QString::fromStdString(plugin_name);
  QFont head_font = fonts.chat;
  head_font.setBold(true);
  head_label_ = make_measured_label(title, fonts, head_font, "stepHead", this);
  head_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  head->addWidget(head_label_, 1);
  status_label_ = make_measured_label(status_text(), fonts, fonts.time, "stepStatus", this);
  set_text_color(*status_label_, kRunningText);
  head->addWidget(status_label_, 0, Qt::AlignRight | Qt::AlignVCenter);
  column_->addLayout(head);

  arguments_label_ = make_label(arguments_line_.left(kMeasuredCharacters), fonts.code, "stepArguments", this);
  set_text_color(*arguments_label_, kQuietText);
  // As wide as the step, never wider: the line is cut to fit and unfolds in full.
  arguments_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  arguments_label_->setToolTip(arguments_line_.left(1000));
  arguments_label_->setVisible(shows_arguments_line());
  column_->addWidget(arguments_label_);

  unfold_button_ = new QPushButton(toggle_text(true), this);
  unfold_button_->setObjectName(QStringLiteral("stepUnfold"));
  unfold_button_->setFlat(true);
  unfold_button_->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 2px 0; text-align: left; color: %1; }")
          .arg(QLatin1String(kToggleColor)));
  unfold_button_->setFont(fonts.time);
  unfold_button_->setCursor(Qt::PointingHandCursor);
  unfold_button_->setFocusPolicy(Qt::NoFocus);
  set_text_color(*unfold_button_, kToggleColor);
  QPalette look = unfold_button_->palette();
  look.setColor(QPalette::ButtonText, QColor(kToggleColor));
  unfold_button_->setPalette(look);
  connect(unfold_button_, &QPushButton::clicked, this, [this] { toggle(); });
  column_->addWidget(unfold_button_, 0, Qt::AlignLeft);

  running_clock_.setInterval(1000);
  connect(&running_clock_, &QTimer::timeout, this, [this] { status_label_->setText(status_text()); });
  running_clock_.start();
}

bool ToolStepView::shows_arguments_line() const {
  return !arguments_line_.isEmpty() && arguments_line_ != QStringLiteral("{}");
}

QString ToolStepView::status_text() const {
  const QString took = duration_ ? QStringLiteral(" ") + step_duration_text(*duration_) : QString();
  switch (state_) {
    case State::running: {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
              .count();
      return seconds < 1 ? QStringLiteral("⏳ 运行中…") : QStringLiteral("⏳ 运行中… %1 秒").arg(seconds);
    }
    case State::succeeded:
      return QStringLiteral("✅") + took;
    case State::failed:
      return QStringLiteral("❌") + took;
    case State::interrupted:
      break;
  }
  return QStringLiteral("⏹ 已中断");
}

void ToolStepView::finish(bool succeeded, std::string result, std::string folded,
                          std::optional<std::chrono::milliseconds> duration) {
  running_clock_.stop();
  state_ = succeeded ? State::succeeded : State::failed;
  result_ = std::move(result);
  folded_result_ = std::move(folded);
  duration_ = duration;
  status_label_->setText(status_text());
  set_text_color(*status_label_, succeeded ? kQuietText : kFailedText);
  if (details_ != nullptr) {
    // Unfolded while it ran: the result joins what is shown.
    const bool shown = unfolded();
    delete details_;
    details_ = nullptr;
    build_details();
    details_->setVisible(shown);
  }
}

void ToolStepView::interrupt() {
  if (state_ != State::running) return;
  running_clock_.stop();
  state_ = State::interrupted;
  status_label_->setText(status_text());
  set_text_color(*status_label_, kQuietText);
}

void ToolStepView::hold_card(QWidget* card) {
  card_ = card;
  card->setParent(this);
  // Right under the head, where the arguments line stood.
  column_->insertWidget(1, card, 0, Qt::AlignLeft);
  arguments_label_->hide();
  unfold_button_->hide();
  card->show();
}

void ToolStepView::card_answered(const QString& decision) {
  if (card_ != nullptr) card_->hide();
  arguments_label_->setVisible(!unfolded() && shows_arguments_line());
  unfold_button_->show();
  if (decision_label_ == nullptr) {
    decision_label_ = make_label(decision, fonts_.time, "stepDecision", this);
    set_text_color(*decision_label_, kQuietText);
    column_->insertWidget(column_->indexOf(unfold_button_), decision_label_);
  }
  decision_label_->setText(decision);
}

void ToolStepView::toggle() {
  if (details_ == nullptr) {
    // Made on the first unfold only: most steps are never opened, and a long chat has many.
    build_details();
  } else {
    details_->setVisible(details_->isHidden());
  }
  // Unfolded, the arguments show in full below; the cut line would only repeat them.
  arguments_label_->setVisible(!unfolded() && shows_arguments_line());
  unfold_button_->setText(toggle_text(!unfolded()));
}

void ToolStepView::build_details() {
  details_ = new QWidget(this);
  details_->setObjectName(QStringLiteral("stepDetails"));
  auto* column = new QVBoxLayout(details_);
  column->setContentsMargins(0, 4, 0, 2);
  column->setSpacing(4);
  const QString whole = step_arguments_whole(arguments_);
  if (!whole.isEmpty()) {
    auto* arguments = make_label(whole, fonts_.code, "stepArgumentsWhole", details_);
    arguments->setWordWrap(true);
    arguments->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(arguments);
  }
  if (state_ == State::succeeded || state_ == State::failed) {
    column->addWidget(make_label(QStringLiteral("结果："), fonts_.time, "stepResultTitle", details_));
    if (folded_result_ != result_) {
      column->addWidget(new FoldableBubble(BubbleRole::agent, formats_, folded_result_, result_, details_));
    } else {
      auto* bubble = new TextBubble(BubbleRole::agent, formats_, details_);
      bubble->setObjectName(QStringLiteral("stepResult"));
      bubble->append_plain(result_);
      bubble->set_height_lines(bubble_height_lines(count_text_lines(result_)));
      column->addWidget(bubble);
    }
  }
  // Above the toggle, which stays last.
  column_->insertWidget(column_->indexOf(unfold_button_), details_);
  details_->show();
}

void ToolStepView::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  elide_arguments();
}

void ToolStepView::elide_arguments() {
  const int room = arguments_label_->width();
  if (room <= 0) return;
  // A line far wider than any window is cut before it is measured.
  arguments_label_->setText(arguments_label_->fontMetrics().elidedText(
      arguments_line_.left(kMeasuredCharacters), Qt::ElideRight, room));
}

}  // namespace quorvel::gui
