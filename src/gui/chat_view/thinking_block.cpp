#include "gui/chat_view/thinking_block.h"

#include <QPalette>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quorvel::gui {

namespace {

constexpr const char* kThoughtText = "#8a8a8a";
constexpr const char* kHeaderText = "#555555";

QString plain(std::string_view text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.remove(QLatin1Char('\r'));
  return shown;
}

}  // namespace

QString thought_line(std::optional<std::chrono::milliseconds> time) {
  if (!time) return QStringLiteral("💭 已深度思考");
  // A thought of a moment still took a second, as the user counts.
  const auto seconds = std::max<long long>(1, std::llround(static_cast<double>(time->count()) / 1000.0));
  return QStringLiteral("💭 已深度思考（用时 %1 秒）").arg(seconds);
}

QString thinking_line(std::chrono::milliseconds so_far) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(so_far).count();
  if (seconds < 1) return QString::fromUtf8(kThinkingLiveText);
  return QString::fromUtf8(kThinkingLiveText) + QStringLiteral("（%1 秒）").arg(seconds);
}

GrowingText::GrowingText(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("thoughtText"));
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  document()->setDocumentMargin(2);
  fit_height();
}

void GrowingText::append_text(std::string_view text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(plain(text));
  fit_height();
}

std::string GrowingText::text() const {
  return toPlainText().toStdString();
}

void GrowingText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fit_height();
}

void GrowingText::fit_height() {
  // Set only when it changed: setting it lays the whole text out again.
  if (document()->textWidth() != viewport()->width()) document()->setTextWidth(viewport()->width());
  // Whatever the frame and the style's padding take around the text stays as it is.
  const int around = height() - viewport()->height();
  const int wanted = static_cast<int>(std::ceil(document()->size().height())) + std::max(0, around);
  if (wanted != height()) setFixedHeight(wanted);
}

ThinkingBlock::ThinkingBlock(const Fonts& fonts, QWidget* parent)
    : QFrame(parent), header_(new QPushButton(this)), body_(new GrowingText(this)) {
  setObjectName(QStringLiteral("thinkingBlock"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(2);

  header_->setObjectName(QStringLiteral("thinkingHeader"));
  header_->setFlat(true);
  header_->setFont(fonts.time);
  header_->setCursor(Qt::PointingHandCursor);
  header_->setFocusPolicy(Qt::NoFocus);
  header_->setToolTip(QStringLiteral("点击展开或收起思考过程"));
  QPalette header_look = header_->palette();
  header_look.setColor(QPalette::ButtonText, QColor(kHeaderText));
  header_->setPalette(header_look);
  header_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 2px 4px; border: none; }"));
  connect(header_, &QPushButton::clicked, this, [this] { toggle(); });
  column->addWidget(header_, 0, Qt::AlignLeft);

  body_->setFont(fonts.time);
  QPalette body_look = body_->palette();
  body_look.setColor(QPalette::Text, QColor(kThoughtText));
  // On the chat's own background: thought, not a bubble of the answer.
  body_look.setColor(QPalette::Base, QColor(colors::kBgChat));
  body_->setPalette(body_look);
  // A quiet rule at the left marks the text as thought, not answer.
  body_->setStyleSheet(QStringLiteral("QTextEdit#thoughtText { border: none; border-left: 2px solid %1; "
                                      "padding-left: 6px; }")
                           .arg(QLatin1String(colors::kBorder)));
  column->addWidget(body_);
  clock_.setInterval(1000);
  connect(&clock_, &QTimer::timeout, this, [this] { show_header(); });
  show_header();
}

void ThinkingBlock::append(std::string_view pieces, Clock::time_point first, Clock::time_point last) {
  if (!first_) {
    first_ = first;
    live_since_ = Clock::now();
  }
  last_ = last;
  // The next round's thought starts a paragraph of its own below the last one's.
  if (!live_ && !tail_.empty() && !tail_.ends_with("\n\n"))
    body_->append_text(tail_.ends_with('\n') ? "\n" : "\n\n");
  live_ = true;
  if (!clock_.isActive()) clock_.start();
  body_->append_text(pieces);
  remember_tail(pieces);
  body_->show();
  show_header();
}

void ThinkingBlock::conclude() {
  if (!live_) return;
  live_ = false;
  clock_.stop();
  body_->hide();
  show_header();
}

void ThinkingBlock::show_past(std::string_view text, std::optional<std::chrono::milliseconds> time) {
  live_ = false;
  past_time_ = time;
  body_->append_text(text);
  remember_tail(text);
  body_->hide();
  show_header();
}

bool ThinkingBlock::folded() const {
  return body_->isHidden();
}

void ThinkingBlock::toggle() {
  if (live_) return;
  body_->setVisible(body_->isHidden());
}

std::optional<std::chrono::milliseconds> ThinkingBlock::thought_time() const {
  if (past_time_) return past_time_;
  // One piece, or all at once: how long the model thought was never seen.
  if (!first_ || last_ <= *first_) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(last_ - *first_);
}

void ThinkingBlock::remember_tail(std::string_view text) {
  std::string joined = tail_ + std::string(text.substr(text.size() > 2 ? text.size() - 2 : 0));
  tail_ = joined.substr(joined.size() > 2 ? joined.size() - 2 : 0);
}

void ThinkingBlock::show_header() {
  if (live_) {
    // Counted from when the first piece was seen here: `first_` may come from elsewhere (a test).
    header_->setText(
        thinking_line(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - live_since_)));
    return;
  }
  header_->setText(thought_line(thought_time()));
}

}  // namespace quorvel::gui
