#include "gui/windows/window_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace quorvel::gui {

void make_info_window(QWidget& window, QWidget* parent, const QString& title, int width, int height) {
  window.setParent(parent, Qt::Window);
  window.setAttribute(Qt::WA_DeleteOnClose);
  window.setAttribute(Qt::WA_StyledBackground);
  window.setWindowTitle(title);
  window.resize(width, height);
  // Only the window itself: a sheet for every child would flatten the scroll bars too.
  window.setObjectName(QStringLiteral("infoWindow"));
  window.setStyleSheet(QStringLiteral("QWidget#infoWindow { background: white; }"));
}

QPushButton* make_flat_button(const QString& text, const char* background, const QFont& font, int extra_width,
                              int extra_height, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFont(font);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none; padding: %2px %3px; }")
          .arg(QLatin1String(background))
          .arg(extra_height)
          .arg(extra_width));
  return button;
}

void add_flat_buttons(QHBoxLayout& row, std::initializer_list<FlatButtonEntry> buttons, const QFont& font,
                      int extra_width, int extra_height, QWidget* parent) {
  for (const FlatButtonEntry& entry : buttons) {
    QPushButton* button =
        make_flat_button(entry.text, entry.background, font, extra_width, extra_height, parent);
    QObject::connect(button, &QPushButton::clicked, parent, entry.on_click);
    row.addWidget(button);
  }
}

QLabel* make_label(const QString& text, const QFont& font, const char* color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1; background: white;").arg(QLatin1String(color)));
  return label;
}

}  // namespace quorvel::gui
