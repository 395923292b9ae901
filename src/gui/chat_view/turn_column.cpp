#include "gui/chat_view/turn_column.h"

#include <QPalette>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/chat_view/child_shown.h"
#include "gui/chat_view/thinking_block.h"

namespace quorvel::gui {

namespace {

constexpr const char* kQuietLineText = "#999999";
// Wider than any screen, small enough that the row's sums of widths stay far from overflowing.
constexpr int kWideAsTheRow = 1 << 15;

}  // namespace

QLabel* make_quiet_line(const Fonts& fonts, const QString& text, QWidget* parent) {
  auto* line = new QLabel(text, parent);
  line->setObjectName(QStringLiteral("quietLine"));
  line->setFont(fonts.time);
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  line->setContentsMargins(4, 0, 4, 0);
  QPalette look = line->palette();
  look.setColor(QPalette::WindowText, QColor(kQuietLineText));
  line->setPalette(look);
  return line;
}

QLabel* make_usage_line(const Fonts& fonts, const QString& text, QWidget* parent) {
  QLabel* line = make_quiet_line(fonts, text, parent);
  line->setObjectName(QStringLiteral("usageLine"));
  // The figures are read, and sometimes copied.
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return line;
}

TurnColumn::TurnColumn(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("turnColumn"));
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

ThinkingBlock* TurnColumn::ensure_thinking_block(const Fonts& fonts) {
  if (thinking_block_ == nullptr) {
    thinking_block_ = new ThinkingBlock(fonts, this);
    column_->insertWidget(0, thinking_block_);
    show_in(*this, *thinking_block_);
  }
  return thinking_block_;
}

void TurnColumn::add_part(QWidget* part) {
  const int index = (thinking_block_ != nullptr ? 1 : 0) + static_cast<int>(parts_.size());
  part->setParent(this);
  column_->insertWidget(index, part);
  parts_.push_back(part);
  show_in(*this, *part);
}

void TurnColumn::remove_part(QWidget* part) {
  const auto found = std::find(parts_.begin(), parts_.end(), part);
  if (found == parts_.end()) return;
  parts_.erase(found);
  column_->removeWidget(part);
  part->hide();
  part->deleteLater();
}

void TurnColumn::add_line_below(QLabel* line) {
  line->setParent(this);
  column_->addWidget(line);
  lines_below_.push_back(line);
  show_in(*this, *line);
}

QSize TurnColumn::sizeHint() const {
  return {kWideAsTheRow, QWidget::sizeHint().height()};
}

}  // namespace quorvel::gui
