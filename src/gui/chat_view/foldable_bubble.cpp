#include "gui/chat_view/foldable_bubble.h"

#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel::gui {

namespace {

// The colour of the approval card's "展开": a link, not an action.
constexpr const char* kToggleColor = "#576b95";

QString toggle_text(bool folded) {
  return folded ? QStringLiteral("展开") : QStringLiteral("收起");
}

}  // namespace

FoldableBubble::FoldableBubble(BubbleRole role, const TagFormats& formats, std::string folded,
                               std::string whole, QWidget* parent)
    : QWidget(parent),
      folded_text_(std::move(folded)),
      whole_text_(std::move(whole)),
      bubble_(new TextBubble(role, formats, this)),
      toggle_button_(new QPushButton(toggle_text(true), this)) {
  setObjectName(QStringLiteral("foldableBubble"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(bubble_);
  toggle_button_->setObjectName(QStringLiteral("foldToggle"));
  toggle_button_->setFlat(true);
  toggle_button_->setCursor(Qt::PointingHandCursor);
  toggle_button_->setFocusPolicy(Qt::NoFocus);
  QPalette look = toggle_button_->palette();
  look.setColor(QPalette::ButtonText, QColor(kToggleColor));
  toggle_button_->setPalette(look);
  connect(toggle_button_, &QPushButton::clicked, this, [this] { toggle(); });
  column->addWidget(toggle_button_, 0, Qt::AlignLeft);
  show_text();
}

void FoldableBubble::toggle() {
  folded_ = !folded_;
  toggle_button_->setText(toggle_text(folded_));
  show_text();
}

void FoldableBubble::show_text() {
  const std::string& text = folded_ ? folded_text_ : whole_text_;
  bubble_->clear();
  bubble_->append_plain(text);
  bubble_->set_height_lines(bubble_height_lines(count_text_lines(text)));
}

}  // namespace quorvel::gui
