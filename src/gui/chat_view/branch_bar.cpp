#include "gui/chat_view/branch_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "gui/markdown/tag_formats.h"

namespace quorvel::gui {

namespace {

QToolButton* make_link_button(const QString& text, const QString& name, const QFont& font, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setFont(font);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  QPalette look = button->palette();
  look.setColor(QPalette::ButtonText, QColor(looks::kLink));
  button->setPalette(look);
  return button;
}

}  // namespace

BranchBar::BranchBar(const Fonts& fonts, const char* take_again_text, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("branchBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  const QFont& font = fonts.time;
  previous_ = make_link_button(QStringLiteral("‹"), QStringLiteral("previousVersion"), font, this);
  versions_ = new QLabel(this);
  versions_->setObjectName(QStringLiteral("versionNumber"));
  versions_->setFont(font);
  QPalette look = versions_->palette();
  look.setColor(QPalette::WindowText, QColor(colors::kTextTime));
  versions_->setPalette(look);
  next_ = make_link_button(QStringLiteral("›"), QStringLiteral("nextVersion"), font, this);
  take_again_ = make_link_button(QString::fromUtf8(take_again_text), QStringLiteral("takeAgain"), font, this);
  layout->addWidget(previous_);
  layout->addWidget(versions_);
  layout->addWidget(next_);
  layout->addSpacing(6);
  layout->addWidget(take_again_);
  editing_hint_ = new QLabel(QString::fromUtf8(kEditingHintText), this);
  editing_hint_->setObjectName(QStringLiteral("editingHint"));
  editing_hint_->setFont(font);
  editing_hint_->setPalette(look);
  layout->addWidget(editing_hint_);
  connect(take_again_, &QToolButton::clicked, this, [this] {
    if (actions_.take_again) actions_.take_again();
  });
  connect(previous_, &QToolButton::clicked, this, [this] {
    if (actions_.switch_by) actions_.switch_by(-1);
  });
  connect(next_, &QToolButton::clicked, this, [this] {
    if (actions_.switch_by) actions_.switch_by(1);
  });
  set_versions(1, 1);
}

void BranchBar::set_versions(int number, int count) {
  count_ = count;
  versions_->setText(QStringLiteral("%1/%2").arg(number).arg(count));
  previous_->setEnabled(number > 1);
  next_->setEnabled(number < count);
  update_visibility();
}

void BranchBar::set_take_again_shown(bool shown) {
  take_again_shown_ = shown;
  update_visibility();
}

void BranchBar::set_editing(bool editing) {
  editing_ = editing;
  update_visibility();
}

void BranchBar::update_visibility() {
  const bool versions = count_ > 1 && !editing_;
  previous_->setVisible(versions);
  versions_->setVisible(versions);
  next_->setVisible(versions);
  take_again_->setVisible(take_again_shown_ && !editing_);
  editing_hint_->setVisible(editing_);
  setVisible(versions || take_again_shown_ || editing_);
}

}  // namespace quorvel::gui
