#include "gui/startup/gate_button.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace quorvel::gui {

QPushButton* make_gate_button(const char* object_name, const QString& text, const QFont& font,
                              QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(object_name));
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QLabel* make_gate_label(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAttribute(Qt::WA_StyledBackground);
  return label;
}

}  // namespace quorvel::gui
