#include "gui/chat_view/stacked_column.h"

#include <QWidget>
#include <algorithm>

namespace quorvel::gui {

StackedColumn::StackedColumn(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

StackedColumn::~StackedColumn() {
  for (QLayoutItem* item : items_) delete item;
}

void StackedColumn::insert_widget(int index, QWidget* widget) {
  // The base class makes the item (one that keeps the widget's size hints until they change).
  addWidget(widget);
  const auto at = static_cast<std::ptrdiff_t>(
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0, index)), 0, items_.size() - 1));
  std::rotate(items_.begin() + at, items_.end() - 1, items_.end());
  std::rotate(placed_.begin() + at, placed_.end() - 1, placed_.end());
  invalidate();
}

void StackedColumn::addItem(QLayoutItem* item) {
  items_.push_back(item);
  placed_.emplace_back();
  invalidate();
}

QLayoutItem* StackedColumn::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* StackedColumn::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  placed_.erase(placed_.begin() + index);
  invalidate();
  return item;
}

int StackedColumn::count() const {
  return static_cast<int>(items_.size());
}

void StackedColumn::invalidate() {
  totals_known_ = false;
  hfw_width_ = -1;
  QLayout::invalidate();
}

const StackedColumn::Totals& StackedColumn::totals() const {
  if (totals_known_) return totals_;
  Totals sums;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    const QSize minimum = item->minimumSize();
    sums.hint = {std::max(sums.hint.width(), hint.width()), sums.hint.height() + hint.height()};
    sums.minimum = {std::max(sums.minimum.width(), minimum.width()),
                    sums.minimum.height() + minimum.height()};
    sums.height_for_width = sums.height_for_width || item->hasHeightForWidth();
  }
  totals_ = sums;
  totals_known_ = true;
  return totals_;
}

QSize StackedColumn::sizeHint() const {
  return totals().hint;
}

QSize StackedColumn::minimumSize() const {
  return totals().minimum;
}

Qt::Orientations StackedColumn::expandingDirections() const {
  // The empty space below the widgets takes whatever height is left.
  return Qt::Vertical;
}

bool StackedColumn::hasHeightForWidth() const {
  return totals().height_for_width;
}

int StackedColumn::item_height(QLayoutItem* item, int width, bool preferred) const {
  if (item->hasHeightForWidth()) return item->heightForWidth(width);
  return preferred ? item->sizeHint().height() : item->minimumSize().height();
}

int StackedColumn::heightForWidth(int width) const {
  if (width == hfw_width_) return hfw_height_;
  int height = 0;
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) height += item_height(item, width, true);
  }
  hfw_width_ = width;
  hfw_height_ = height;
  return height;
}

void StackedColumn::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inside = contentsRect();
  const int width = inside.width();
  // Preferred heights when they fit, else the least each widget takes.
  const bool preferred = totals().height_for_width ? heightForWidth(width) <= inside.height()
                                                   : totals().hint.height() <= inside.height();
  int top = inside.top();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    QLayoutItem* item = items_[i];
    if (item->isEmpty()) continue;
    const QRect place(inside.left(), top, width, item_height(item, width, preferred));
    top += place.height();
    if (place == placed_[i]) continue;
    placed_[i] = place;
    item->setGeometry(place);
  }
}

}  // namespace quorvel::gui
