#include "gui/startup/window_metrics.h"

#include <QFontMetrics>
#include <QLayout>
#include <QVBoxLayout>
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

QWidget* make_styled_area(const char* object_name, QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setObjectName(QLatin1String(object_name));
  area->setAttribute(Qt::WA_StyledBackground);
  return area;
}

ContentColumn add_content_column(QWidget& window, const char* content_name, int margin) {
  auto* outer = new QVBoxLayout(&window);
  outer->setContentsMargins(0, 0, 0, 0);
  QWidget* content = make_styled_area(content_name, &window);
  outer->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(0);
  return {content, column};
}

}  // namespace quorvel::gui
