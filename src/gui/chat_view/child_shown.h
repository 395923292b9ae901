#pragma once

#include <QWidget>

namespace quorvel::gui {

// Shows `child`, just put into `parent`'s layout. A parent not on screen yet shows its children with
// itself: showing one now would lay it out at once, at a size it never has, and then again when the
// parent appears. A child hidden on purpose before is shown all the same.
inline void show_in(const QWidget& parent, QWidget& child) {
  if (parent.isVisible() || child.testAttribute(Qt::WA_WState_ExplicitShowHide)) child.show();
}

}  // namespace quorvel::gui
