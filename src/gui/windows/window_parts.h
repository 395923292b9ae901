#pragma once

#include <QFont>
#include <QString>
#include <functional>
#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace quorvel::gui {

// Turns `window` into a top-level window over `parent` (transient for it, not modal) with a white
// background, deleted when it is closed.
void make_info_window(QWidget& window, QWidget* parent, const QString& title, int width, int height);

// A flat button with white text on `background`, `extra_width` and `extra_height` px of space on each
// side of the text, and a hand cursor.
QPushButton* make_flat_button(const QString& text, const char* background, const QFont& font, int extra_width,
                              int extra_height, QWidget* parent);

// One button of a row of flat buttons: its text, its background and what a click does.
struct FlatButtonEntry {
  QString text;
  const char* background;
  std::function<void()> on_click;
};

// Appends one flat button per entry to `row`, in order, as `make_flat_button` makes them.
void add_flat_buttons(QHBoxLayout& row, std::initializer_list<FlatButtonEntry> buttons, const QFont& font,
                      int extra_width, int extra_height, QWidget* parent);

// A label in `font` with text colour `color` on white.
QLabel* make_label(const QString& text, const QFont& font, const char* color, QWidget* parent);

}  // namespace quorvel::gui
