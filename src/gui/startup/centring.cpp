#include "gui/startup/centring.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

namespace quorvel::gui {

namespace {

int half_rounded_down(int value) {
  return value >= 0 ? value / 2 : (value - 1) / 2;
}

}  // namespace

QPoint centred_position(QSize screen, QSize window) {
  return {half_rounded_down(screen.width()) - half_rounded_down(window.width()),
          half_rounded_down(screen.height()) - half_rounded_down(window.height())};
}

void centre_on_screen(QWidget& window) {
  window.ensurePolished();
  if (QLayout* layout = window.layout()) layout->activate();
  const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  window.move(area.topLeft() + centred_position(area.size(), window.size()));
}

void open_centred(QWidget& window, QWidget& focus) {
  centre_on_screen(window);
  window.show();
  window.raise();
  window.activateWindow();
  focus.setFocus();
}

}  // namespace quorvel::gui
