#include "gui/chat_view/chat_area.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPalette>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace quorvel::gui {

ChatArea::ChatArea(QWidget* parent) : QScrollArea(parent), chat_frame_(new QWidget) {
  setObjectName(QStringLiteral("chatCanvas"));
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chat_frame_->setObjectName(QStringLiteral("chatFrame"));
  // The rows are transparent; the frame, which spans the whole view, paints the chat background.
  QPalette look = chat_frame_->palette();
  look.setColor(QPalette::Window, QColor(colors::kBgChat));
  chat_frame_->setPalette(look);
  chat_frame_->setAutoFillBackground(true);
  viewport()->setPalette(look);
  viewport()->setAutoFillBackground(true);
  column_ = new QVBoxLayout(chat_frame_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->addStretch(1);
  // The frame always spans the view's width, so rows re-wrap when the window is resized.
  setWidgetResizable(true);
  setWidget(chat_frame_);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value == verticalScrollBar()->minimum() && verticalScrollBar()->maximum() > value && on_reached_top)
      on_reached_top();
  });
}

MessageRow* ChatArea::add_row(BubbleRole role, const Fonts& fonts, const QString& time_text) {
  return insert_row(rows_.size(), role, fonts, time_text);
}

MessageRow* ChatArea::insert_row(std::size_t index, BubbleRole role, const Fonts& fonts,
                                 const QString& time_text) {
  index = std::min(index, rows_.size());
  auto* row = new MessageRow(role, fonts, time_text, chat_frame_);
  // The rows come first in the column, the stretch below them last.
  column_->insertWidget(static_cast<int>(index), row);
  // Shown now rather than on the next turn of the event loop, so that following the content sees it.
  row->show();
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), row);
  return row;
}

void ChatArea::clear_rows() {
  for (MessageRow* row : rows_) delete row;
  rows_.clear();
}

int ChatArea::distance_from_bottom() const {
  return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

void ChatArea::keep_place(int bottom_distance) {
  // Many rows changed at once: every pending layout runs, so that the scroll range is final.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum() - bottom_distance);
}

void ChatArea::follow_new_content(QWidget* changed) {
  // A new size travels up one parent at a time as a posted layout request; run them all now, from
  // the changed widget up to the view, so that the scroll range is final.
  for (QWidget* widget = changed; widget != nullptr; widget = widget->parentWidget()) {
    QCoreApplication::sendPostedEvents(widget, QEvent::LayoutRequest);
    if (widget == this) break;
  }
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

int ChatArea::unit_step() const {
  return std::max(1, viewport()->height() / 10);
}

void ChatArea::scroll_units(int units) {
  verticalScrollBar()->setValue(verticalScrollBar()->value() + units * unit_step());
}

void ChatArea::wheelEvent(QWheelEvent* event) {
  event->accept();
}

void ChatArea::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  verticalScrollBar()->setSingleStep(unit_step());
}

}  // namespace quorvel::gui
