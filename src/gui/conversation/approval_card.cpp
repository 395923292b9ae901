#include "gui/conversation/approval_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace quorvel::gui {

namespace {

constexpr int kCardWidth = 460;
constexpr int kArgumentsMaxHeight = 220;

// The `#name` selectors match the object names set in the constructor, so renaming one there
// silently drops its style. `%1` is the border colour and `%2` the accent; every place that uses a
// number gets the same value.
QString style_sheet() {
  return QStringLiteral(
             "QFrame#approvalCard { background: white; border: 1px solid %1; border-radius: 6px; }"
             "QLabel { color: #333; background: transparent; border: none; }"
             "QLabel#approvalStatus { color: #888; }"
             "QPlainTextEdit { color: #333; background: #f7f7f7; border: 1px solid %1; }"
             "QPushButton { color: #333; background: #f0f0f0; border: 1px solid %1; padding: 5px 10px; }"
             "QPushButton:disabled { color: #aaa; }"
             "QPushButton#allowOnce { color: white; background: %2; border: none; }"
             "QPushButton#allowOnce:disabled { background: #9fdcb8; }"
             "QPushButton#unfoldArguments { border: none; background: transparent; color: #576b95; }")
      .arg(QLatin1String(colors::kBorder), QLatin1String(colors::kAccent));
}

// Counts UTF-16 units, so an emoji outside the basic plane counts as two. A text of 200 units
// comes back whole; one of 201 becomes its first 200 plus "…".
QString folded(const QString& text) {
  if (text.size() <= static_cast<qsizetype>(kFoldedValueChars)) return text;
  // If unit 199 (counting from 0) is the first half of a pair, the cut moves back to 199 and the
  // whole character is left out.
  qsizetype cut = static_cast<qsizetype>(kFoldedValueChars);
  // Never between the halves of a surrogate pair.
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QStringLiteral("…");
}

// Walks arrays and objects to any depth and cuts only string values. Object keys, numbers,
// booleans and null come back unchanged, and the caller's value is not touched, since each level
// works on a copy.
Json folded_values(const Json& value) {
  if (value.is_string()) {
    return folded(QString::fromStdString(value.get<std::string>())).toStdString();
  }
  if (value.is_structured()) {
    Json copy = value;
    for (auto& item : copy) item = folded_values(item);
    return copy;
  }
  return value;
}

}  // namespace

QString approval_arguments_text(const Json& arguments, bool fold) {
  const Json shown = fold ? folded_values(arguments) : arguments;
  // A model may send bytes that are not UTF-8; they must not keep the question from being shown.
  return QString::fromStdString(shown.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Denial is the fallback after the switch, so a value outside the four cases would also read as
// denied and not as allowed.
QString approval_decision_text(ApprovalDecision decision) {
  switch (decision) {
    case ApprovalDecision::allow_once:
      return QStringLiteral("✅ 已允许（仅此一次）");
    case ApprovalDecision::allow_conversation:
      return QStringLiteral("✅ 已允许（本次对话）");
    case ApprovalDecision::allow_always:
      return QStringLiteral("✅ 已允许（始终）");
    case ApprovalDecision::deny:
      break;
  }
  return QStringLiteral("❌ 已拒绝");
}

// Builds the card from top to bottom: title, plugin, arguments, the unfold button if needed,
// answer buttons, status line. The arguments are copied because unfolding needs them long after
// `request` may be gone.
ApprovalCard::ApprovalCard(const ApprovalRequest& request, const Fonts& fonts, AnswerHandler on_answer,
                           QWidget* parent)
    : QFrame(parent), arguments_(request.arguments), on_answer_(std::move(on_answer)) {
  setObjectName(QStringLiteral("approvalCard"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(style_sheet());
  setFixedWidth(kCardWidth);
  // The card must be able to take the focus itself, or `keyPressEvent` would not receive Enter and
  // Esc.
  setFocusPolicy(Qt::StrongFocus);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);

  QFont title_font = fonts.chat;
  title_font.setBold(true);
  auto* title = new QLabel(
      QStringLiteral("🛡️ 请求执行工具：%1").arg(QString::fromStdString(request.tool_name)), this);
  title->setObjectName(QStringLiteral("approvalTitle"));
  title->setFont(title_font);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(title);
  // An empty plugin name means that the tool is built in, and the label says so.
  const QString plugin =
      request.plugin_name.empty() ? QStringLiteral("内置") : QString::fromStdString(request.plugin_name);
  auto* plugin_label = new QLabel(QStringLiteral("插件：%1").arg(plugin), this);
  plugin_label->setObjectName(QStringLiteral("approvalPlugin"));
  plugin_label->setFont(fonts.time);
  column->addWidget(plugin_label);

  // Starts cut, in step with the initial `folded_ = true`; the first click on the unfold button
  // flips both.
  arguments_view_ = new QPlainTextEdit(approval_arguments_text(arguments_, true), this);
  arguments_view_->setObjectName(QStringLiteral("approvalArguments"));
  arguments_view_->setFont(fonts.code);
  arguments_view_->setReadOnly(true);
  arguments_view_->setFocusPolicy(Qt::NoFocus);
  // Must come after the font is set, because the height is computed from the view's font metrics.
  fit_arguments_height();
  column->addWidget(arguments_view_);

  // Only when something was cut is there more to see.
  if (approval_arguments_text(arguments_, false) != arguments_view_->toPlainText()) {
    // Stays null when both texts are the same, so users of `unfold_button()` have to allow for
    // null.
    unfold_button_ = new QPushButton(QStringLiteral("展开"), this);
    unfold_button_->setObjectName(QStringLiteral("unfoldArguments"));
    unfold_button_->setCursor(Qt::PointingHandCursor);
    unfold_button_->setFocusPolicy(Qt::NoFocus);
    connect(unfold_button_, &QPushButton::clicked, this, [this] { toggle_folding(); });
    column->addWidget(unfold_button_, 0, Qt::AlignLeft);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  // The helper captures by reference and is used only inside this constructor. The click handler
  // outlives it and therefore takes its own copy of `decision`.
  const auto add_button = [&](const char* text, const char* name, ApprovalDecision decision) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QLatin1String(name));
    button->setFont(fonts.time);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a dialog, an auto-default button could react to Enter by itself; here Enter belongs
    // to the card.
    button->setAutoDefault(false);
    // The card keeps the focus, so that Enter and Esc always mean what the status line says.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, [this, decision] { answer(decision); });
    buttons->addWidget(button);
    return button;
  };
  allow_once_button_ = add_button("允许一次", "allowOnce", ApprovalDecision::allow_once);
  allow_conversation_button_ =
      add_button("本次对话允许", "allowConversation", ApprovalDecision::allow_conversation);
  allow_always_button_ = add_button("始终允许", "allowAlways", ApprovalDecision::allow_always);
  deny_button_ = add_button("拒绝", "deny", ApprovalDecision::deny);
  buttons->addStretch(1);
  column->addLayout(buttons);

  status_label_ = new QLabel(QStringLiteral("等待确认… (Enter 允许一次，Esc 拒绝)"), this);
  status_label_->setObjectName(QStringLiteral("approvalStatus"));
  status_label_->setFont(fonts.time);
  column->addWidget(status_label_);
}

// The handler has the last word: if the user clicks "allow once" but an abort has already denied
// the call, it returns `deny` and the card shows that. Without a handler the user's own choice
// stands.
void ApprovalCard::answer(ApprovalDecision decision) {
  if (answered_) return;
  mark_answered(on_answer_ ? on_answer_(decision) : decision);
}

void ApprovalCard::mark_answered(ApprovalDecision decision) {
  answered_ = true;
  for (QPushButton* button :
       {allow_once_button_, allow_conversation_button_, allow_always_button_, deny_button_}) {
    button->setEnabled(false);
  }
  status_label_->setText(approval_decision_text(decision));
  Q_EMIT decided(decision);
}

QPushButton* ApprovalCard::button(ApprovalDecision decision) const {
  switch (decision) {
    case ApprovalDecision::allow_once:
      return allow_once_button_;
    case ApprovalDecision::allow_conversation:
      return allow_conversation_button_;
    case ApprovalDecision::allow_always:
      return allow_always_button_;
    case ApprovalDecision::deny:
      break;
  }
  return deny_button_;
}

void ApprovalCard::keyPressEvent(QKeyEvent* event) {
  // `Key_Return` is the main Enter key and `Key_Enter` the one on the keypad; both count.
  if (!answered_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    answer(ApprovalDecision::allow_once);
    return;
  }
  if (!answered_ && event->key() == Qt::Key_Escape) {
    answer(ApprovalDecision::deny);
    return;
  }
  // Other keys, and Enter or Esc once the card is answered, get the default handling, which lets
  // them travel on to the parent widget.
  QFrame::keyPressEvent(event);
}

// The new text must be set before the height is fitted, since `fit_arguments_height` counts the
// lines the view holds. Reached only through the unfold button, so that pointer is not null here.
void ApprovalCard::toggle_folding() {
  folded_ = !folded_;
  arguments_view_->setPlainText(approval_arguments_text(arguments_, folded_));
  unfold_button_->setText(folded_ ? QStringLiteral("展开") : QStringLiteral("收起"));
  fit_arguments_height();
}

void ApprovalCard::fit_arguments_height() {
  // As tall as the shown lines (unwrapped), up to a limit past which the view scrolls.
  // One line of slack: the view keeps a little space below the last line.
  const int lines = static_cast<int>(arguments_view_->toPlainText().count(QLatin1Char('\n'))) + 2;
  // With 4 line breaks, a line spacing of 16, a document margin of 4 and a frame of 1, this gives
  // 6 * 16 + 2 * (4 + 1) + 4 = 110 pixels. With 20 breaks it gives 22 * 16 + 14 = 366, which is
  // limited to 220.
  const int wanted =
      lines * arguments_view_->fontMetrics().lineSpacing() +
      2 * (static_cast<int>(arguments_view_->document()->documentMargin()) + arguments_view_->frameWidth()) +
      4;
  arguments_view_->setFixedHeight(std::min(wanted, kArgumentsMaxHeight));
}

}  // namespace quorvel::gui
