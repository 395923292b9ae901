#include "gui/chat_view/message_row.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

#include "gui/chat_view/branch_bar.h"
#include "gui/chat_view/child_shown.h"
#include "gui/chat_view/foldable_bubble.h"
#include "gui/chat_view/summary_card.h"

namespace quorvel::gui {

namespace {

constexpr int kTimeSpaceAbove = 15;
constexpr int kTimeSpaceBelow = 10;
constexpr int kRowSpace = 5;
constexpr int kNearMargin = 15;
constexpr int kFarMargin = 80;
constexpr int kAvatarGap = 10;

// An avatar is one emoji in a box of known size. Its own size hints say so without laying the emoji
// out: each layout of a colour emoji decodes its picture again, and every row has an avatar.
class AvatarLabel : public QLabel {
 public:
  AvatarLabel(const QString& emoji, QSize box, const QPixmap& picture, QWidget* parent)
      : QLabel(emoji, parent), box_(box), picture_(picture) {
    setFixedSize(box);
  }
  QSize sizeHint() const override { return box_; }
  QSize minimumSizeHint() const override { return box_; }

 protected:
  // The emoji as drawn once for the whole chat (the picture shares its pixels with every avatar).
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QSize box_;
  QPixmap picture_;
};

QLabel* make_avatar(BubbleRole role, const Fonts& fonts, QWidget* parent) {
  // Both avatars get the robot's width so that rows line up.
  const bool agent = role == BubbleRole::agent;
  auto* avatar = new AvatarLabel(QString::fromUtf8(agent ? kAgentAvatar : kUserAvatar), fonts.avatar_box,
                                 agent ? fonts.agent_avatar : fonts.user_avatar, parent);
  avatar->setObjectName(QStringLiteral("avatar"));
  avatar->setFont(fonts.avatar);
  avatar->setAlignment(Qt::AlignCenter);
  return avatar;
}

void set_colors(QWidget* widget, const char* background, const char* text) {
  QPalette look = widget->palette();
  if (background != nullptr) look.setColor(QPalette::Window, QColor(background));
  look.setColor(QPalette::WindowText, QColor(text));
  widget->setPalette(look);
  widget->setAutoFillBackground(background != nullptr);
}

}  // namespace

MessageRow::MessageRow(BubbleRole role, const Fonts& fonts, const QString& time_text, QWidget* parent)
    : QWidget(parent), role_(role) {
  setObjectName(QStringLiteral("messageRow"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  time_label_ = new QLabel(time_text, this);
  time_label_->setObjectName(QStringLiteral("timeLabel"));
  time_label_->setFont(fonts.time);
  time_label_->setAlignment(Qt::AlignCenter);
  set_colors(time_label_, nullptr, colors::kTextTime);
  time_label_->setContentsMargins(0, kTimeSpaceAbove, 0, kTimeSpaceBelow);
  column->addWidget(time_label_);

  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("bubbleRow"));
  row_layout_ = new QHBoxLayout(row);
  const bool agent = role == BubbleRole::agent;
  row_layout_->setContentsMargins(agent ? kNearMargin : kFarMargin, kRowSpace,
                                  agent ? kFarMargin : kNearMargin, kRowSpace);
  row_layout_->setSpacing(kAvatarGap);
  avatar_ = make_avatar(role, fonts, row);
  row_layout_->addWidget(avatar_, 0, Qt::AlignTop);
  column->addWidget(row);
}

void MessageRow::set_content(QWidget* content) {
  if (content_ != nullptr) {
    row_layout_->removeWidget(content_);
    content_->deleteLater();
    content_->hide();
  }
  content_ = content;
  content_->setParent(row_layout_->parentWidget());
  // A text bubble fills the rest of the row; the thinking label is only as wide as its text.
  const bool fills = qobject_cast<TextBubble*>(content) != nullptr ||
                     qobject_cast<FoldableBubble*>(content) != nullptr ||
                     qobject_cast<SummaryCard*>(content) != nullptr ||
                     content->objectName() == QLatin1String("attachmentChips");
  const int index = role_ == BubbleRole::agent ? 1 : 0;
  row_layout_->insertWidget(index, content_, 1, fills ? Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
  show_in(*this, *content_);
}

void MessageRow::set_attachments(QWidget* chips) {
  delete attachments_;
  attachments_ = chips;
  attachments_->setParent(this);
  const bool agent = role_ == BubbleRole::agent;
  const int beside_avatar = avatar_->width() + kAvatarGap;
  attachments_->setContentsMargins(agent ? kNearMargin + beside_avatar : kFarMargin, 0,
                                   agent ? kFarMargin : kNearMargin + beside_avatar, kRowSpace);
  // Just under the bubble row (the time label and the row come first), above the action line.
  static_cast<QVBoxLayout*>(layout())->insertWidget(2, attachments_);
  attachments_->show();
}

void MessageRow::set_footer(QLabel* footer) {
  if (footer_ != nullptr) {
    layout()->removeWidget(footer_);
    footer_->deleteLater();
    footer_->hide();
  }
  footer_ = footer;
  footer_->setParent(this);
  // Under the content, not under the avatar: the line belongs to the bubble.
  const bool agent = role_ == BubbleRole::agent;
  const int beside_avatar = avatar_->width() + kAvatarGap;
  footer_->setContentsMargins(agent ? kNearMargin + beside_avatar : kFarMargin, 0,
                              agent ? kFarMargin : kNearMargin + beside_avatar, kRowSpace);
  layout()->addWidget(footer_);
  show_in(*this, *footer_);
}

void MessageRow::set_branch_bar(BranchBar* bar) {
  delete branch_bar_;
  branch_bar_ = bar;
  auto* line = new QHBoxLayout;
  // Under the bubble: past the avatar on the agent's side, at the bubble's edge on the user's.
  const int avatar_side = avatar_->width() + kAvatarGap;
  const bool agent = role_ == BubbleRole::agent;
  line->setContentsMargins(agent ? kNearMargin + avatar_side : kFarMargin, 0,
                           agent ? kFarMargin : kNearMargin + avatar_side, 0);
  if (!agent) line->addStretch(1);
  line->addWidget(bar);
  if (agent) line->addStretch(1);
  static_cast<QVBoxLayout*>(layout())->addLayout(line);
}

QLabel* make_thinking_label(const Fonts& fonts, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(kThinkingText), parent);
  label->setObjectName(QStringLiteral("thinkingLabel"));
  label->setFont(fonts.chat);
  label->setContentsMargins(12, 10, 12, 10);
  set_colors(label, colors::kBubbleAgent, colors::kTextAgent);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

bool is_thinking_label(const QWidget* widget) {
  return widget != nullptr && widget->objectName() == QLatin1String("thinkingLabel");
}

}  // namespace quorvel::gui
