#include "gui/chat_view/chat_area.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "gui/chat_view/stacked_column.h"
#include "gui/chat_view/text_bubble.h"

namespace quorvel::gui {

namespace {

constexpr const char* kNewMessagesText = "↓ 新消息";
// A view this close to the end still counts as at the bottom (a fraction of a line).
constexpr int kBottomSlack = 4;
constexpr int kButtonBottomGap = 12;
constexpr int kRowsPerGroup = 32;
// Rows within this many view heights above or below the view stay awake.
constexpr int kAwakeScreens = 2;

void set_bubbles_asleep(QWidget& group, bool asleep) {
  for (TextBubble* bubble : group.findChildren<TextBubble*>()) {
    if (asleep) {
      bubble->sleep();
    } else {
      bubble->wake();
    }
  }
}

// The sender's row of `widget`, if it lies in one.
const MessageRow* row_of(const QWidget* widget) {
  for (; widget != nullptr; widget = widget->parentWidget()) {
    if (const auto* row = qobject_cast<const MessageRow*>(widget)) return row;
  }
  return nullptr;
}

}  // namespace

ChatArea::ChatArea(QWidget* parent)
    : QScrollArea(parent),
      chat_frame_(new QWidget),
      new_messages_button_(new QPushButton(QString::fromUtf8(kNewMessagesText), this)) {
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
  column_ = new StackedColumn(chat_frame_);
  // The frame always spans the view's width, so rows re-wrap when the window is resized.
  setWidgetResizable(true);
  setWidget(chat_frame_);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!moving_) following_ = distance_from_bottom() <= kBottomSlack;
    if (following_) new_messages_button_->hide();
    if (value == verticalScrollBar()->minimum() && verticalScrollBar()->maximum() > value && on_reached_top)
      on_reached_top();
  });
  // Content that grows (a streamed piece, a re-wrapped bubble) keeps a following view at the bottom.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
    if (!following_) return;
    moving_ = true;
    verticalScrollBar()->setValue(maximum);
    moving_ = false;
  });

  new_messages_button_->setObjectName(QStringLiteral("newMessagesButton"));
  new_messages_button_->setCursor(Qt::PointingHandCursor);
  new_messages_button_->setFocusPolicy(Qt::NoFocus);
  new_messages_button_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px; "
                     "padding: 4px 14px; }"
                     "QPushButton:hover { background: %2; }")
          .arg(QLatin1String(colors::kAccent), QLatin1String(colors::kAccentHover)));
  new_messages_button_->hide();
  connect(new_messages_button_, &QPushButton::clicked, this, [this] { scroll_to_bottom(); });

  sleep_check_.setSingleShot(true);
  sleep_check_.setInterval(0);
  connect(&sleep_check_, &QTimer::timeout, this, [this] { update_sleepers(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, &sleep_check_, qOverload<>(&QTimer::start));
}

void ChatArea::update_sleepers() {
  if (groups_.size() < 2) return;
  const int view_height = viewport()->height();
  const int value = verticalScrollBar()->value();
  const int near_top = value - kAwakeScreens * view_height;
  const int near_bottom = value + (kAwakeScreens + 1) * view_height;
  // Where the user reads, to keep it in place when rows above it wake at another height.
  QWidget* anchor = nullptr;
  int anchor_offset = 0;
  bool woke = false;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    Group& group = groups_[i];
    const QRect place = group.widget->geometry();
    // The newest rows never sleep: the answer being written is among them.
    const bool near = i + 1 == groups_.size() || (place.bottom() >= near_top && place.top() <= near_bottom);
    if (anchor == nullptr && place.bottom() >= value) {
      anchor = group.widget;
      anchor_offset = place.top() - value;
    }
    if (near == !group.asleep) continue;
    group.asleep = !near;
    set_bubbles_asleep(*group.widget, group.asleep);
    woke = woke || near;
  }
  if (!woke || following_ || anchor == nullptr) return;
  // A woken bubble's new height goes up through its row and group to the column.
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  moving_ = true;
  verticalScrollBar()->setValue(anchor->geometry().top() - anchor_offset);
  moving_ = false;
}

MessageRow* ChatArea::add_row(BubbleRole role, const Fonts& fonts, const QString& time_text) {
  return insert_row(rows_.size(), role, fonts, time_text);
}

MessageRow* ChatArea::insert_row(std::size_t index, BubbleRole role, const Fonts& fonts,
                                 const QString& time_text) {
  MessageRow* row = insert_unshown_row(index, role, fonts, time_text);
  // Shown now rather than on the next turn of the event loop, so that following the content sees it.
  row->show();
  return row;
}

MessageRow* ChatArea::insert_unshown_row(std::size_t index, BubbleRole role, const Fonts& fonts,
                                         const QString& time_text) {
  index = std::min(index, rows_.size());
  // New rows go to the end and earlier messages to the top: a full group there gets a new one.
  std::size_t group_index = 0;
  std::size_t first_in_group = 0;
  if (index == rows_.size()) {
    if (groups_.empty() || groups_.back().rows >= kRowsPerGroup) new_group(groups_.size());
    group_index = groups_.size() - 1;
    first_in_group = rows_.size() - static_cast<std::size_t>(groups_.back().rows);
  } else if (index == 0) {
    if (groups_.front().rows >= kRowsPerGroup) new_group(0);
  } else {
    while (first_in_group + static_cast<std::size_t>(groups_[group_index].rows) < index) {
      first_in_group += static_cast<std::size_t>(groups_[group_index].rows);
      ++group_index;
    }
  }
  Group& group = groups_[group_index];
  auto* row = new MessageRow(role, fonts, time_text, group.widget);
  group.column->insertWidget(static_cast<int>(index - first_in_group), row);
  ++group.rows;
  group.asleep = false;
  sleep_check_.start();
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), row);
  return row;
}

ChatArea::Group& ChatArea::new_group(std::size_t position) {
  auto* widget = new QWidget(chat_frame_);
  widget->setObjectName(QStringLiteral("rowGroup"));
  // Opaque: Qt sums up the opaque parts under a widget at every change of geometry, and a group that
  // paints its own background is one rectangle instead of one per bubble in it.
  widget->setPalette(chat_frame_->palette());
  widget->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column_->insert_widget(static_cast<int>(position), widget);
  widget->show();
  return *groups_.insert(groups_.begin() + static_cast<std::ptrdiff_t>(position), Group{widget, column, 0});
}

void ChatArea::clear_rows() {
  for (MessageRow* row : rows_) delete row;
  rows_.clear();
  for (const Group& group : groups_) delete group.widget;
  groups_.clear();
}

int ChatArea::distance_from_bottom() const {
  return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

void ChatArea::keep_place(int bottom_distance) {
  // Many rows changed at once: every pending layout runs, so that the scroll range is final.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum() - bottom_distance);
}

void ChatArea::complete_layout(QWidget* changed) {
  // A new size travels up one parent at a time as a posted layout request; run them all now, from
  // the changed widget up to the view, so that the scroll range is final. A bubble answers its new
  // width with a new height, which asks once more.
  for (int pass = 0; pass < 2; ++pass) {
    for (QWidget* widget = changed; widget != nullptr; widget = widget->parentWidget()) {
      QCoreApplication::sendPostedEvents(widget, QEvent::LayoutRequest);
      if (widget == this) break;
    }
  }
}

void ChatArea::follow_new_content(QWidget* changed) {
  complete_layout(changed);
  const MessageRow* row = row_of(changed);
  if (row != nullptr && row->role() == BubbleRole::user) following_ = true;
  if (following_) {
    moving_ = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    moving_ = false;
    new_messages_button_->hide();
  } else {
    place_new_messages_button();
    new_messages_button_->show();
    new_messages_button_->raise();
  }
}

void ChatArea::scroll_to_bottom() {
  following_ = true;
  moving_ = true;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  moving_ = false;
  new_messages_button_->hide();
}

void ChatArea::place_new_messages_button() {
  new_messages_button_->adjustSize();
  const QRect view = viewport()->geometry();
  new_messages_button_->move(view.center().x() - new_messages_button_->width() / 2,
                             view.bottom() - new_messages_button_->height() - kButtonBottomGap);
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
  sleep_check_.start();
  verticalScrollBar()->setSingleStep(unit_step());
  if (new_messages_button_->isVisible()) place_new_messages_button();
}

}  // namespace quorvel::gui
