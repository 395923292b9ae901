#include "gui/startup/window_metrics.h"

#include <QFontMetrics>
#include <QLayout>
#include <QWidget>
#include <algorithm>

namespace quorvel::gui {

int width_in_chars(const QFont& font, int chars) {
  return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * chars;
}

void fix_size_fitting_contents(QWidget& window, QSize size) {
  window.ensurePolished();
  int needed = size.height();
  if (QLayout* layout = window.layout()) {
    layout->activate();
    needed = std::max(needed, layout->totalSizeHint().height());
  }
  window.setFixedSize(size.width(), needed);
}

}  // namespace quorvel::gui
