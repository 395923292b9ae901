#pragma once

#include <QSize>

class QFont;
class QVBoxLayout;
class QWidget;

namespace quorvel::gui {

// The width of `chars` characters of `font`, measured on "0" as character-wide fields are.
int width_in_chars(const QFont& font, int chars);

// Fixes the window at `size`, taller only when its contents at their natural heights need more: at
// the fonts available here a control cut off at the bottom would be unusable.
void fix_size_fitting_contents(QWidget& window, QSize size);

// A plain area of a start-up window, named `object_name` so that its style sheet gives it its background.
QWidget* make_styled_area(const char* object_name, QWidget* parent);

// The one area that fills a start-up window (named `content_name` for its style sheet) and the column
// inside it, `margin` px from every side, without spacing of its own.
struct ContentColumn {
  QWidget* content;
  QVBoxLayout* column;
};
ContentColumn add_content_column(QWidget& window, const char* content_name, int margin);

}  // namespace quorvel::gui
