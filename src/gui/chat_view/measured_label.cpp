#include "gui/chat_view/measured_label.h"

#include <utility>

namespace quorvel::gui {

MeasuredLabel::MeasuredLabel(const QString& text, std::shared_ptr<LabelSizes> sizes, QWidget* parent)
    : QLabel(text, parent), sizes_(std::move(sizes)) {}

QSize MeasuredLabel::sizeHint() const {
  return sizes().size;
}

QSize MeasuredLabel::minimumSizeHint() const {
  return sizes().minimum;
}

LabelSizes::Sizes MeasuredLabel::sizes() const {
  // Everything the label's own measurement reads; a style sheet on the label would be more.
  const QMargins margins = contentsMargins();
  const QString key = QStringLiteral("%1\x1f%2\x1f%3,%4,%5,%6\x1f%7,%8\x1f%9")
                          .arg(text(), font().key())
                          .arg(margins.left())
                          .arg(margins.top())
                          .arg(margins.right())
                          .arg(margins.bottom())
                          .arg(static_cast<int>(textInteractionFlags()))
                          .arg(static_cast<int>(textFormat()))
                          .arg(QStringLiteral("%1,%2,%3,%4")
                                   .arg(wordWrap() ? 1 : 0)
                                   .arg(indent())
                                   .arg(static_cast<int>(sizePolicy().horizontalPolicy()))
                                   .arg(static_cast<int>(sizePolicy().verticalPolicy())));
  if (const std::optional<LabelSizes::Sizes> known = sizes_->find(key)) return *known;
  const LabelSizes::Sizes measured{QLabel::sizeHint(), QLabel::minimumSizeHint()};
  sizes_->keep(key, measured);
  return measured;
}

}  // namespace quorvel::gui
