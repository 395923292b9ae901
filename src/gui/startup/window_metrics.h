#pragma once

#include <QSize>

class QFont;
class QWidget;

namespace quorvel::gui {

// The width of `chars` characters of `font`, measured on "0" as character-wide fields are.
int width_in_chars(const QFont& font, int chars);

// Fixes the window at `size`, taller only when its contents at their natural heights need more: at
// the fonts available here a control cut off at the bottom would be unusable.
void fix_size_fitting_contents(QWidget& window, QSize size);

}  // namespace quorvel::gui
