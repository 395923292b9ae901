#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace quorvel::gui {

// Where a window of `window` size sits centred on a screen of `screen` size: each half rounded down.
QPoint centred_position(QSize screen, QSize window);

// Applies pending layout, then moves the window to the centre of its screen; its size stays.
void centre_on_screen(QWidget& window);
// Centres the window, shows it in front of the others and gives `focus` the keyboard.
void open_centred(QWidget& window, QWidget& focus);

}  // namespace quorvel::gui
