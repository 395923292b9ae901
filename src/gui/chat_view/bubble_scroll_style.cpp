#include "gui/chat_view/bubble_scroll_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <algorithm>

namespace quorvel::gui {

namespace {

constexpr int kBarWidth = 10;
constexpr int kMinHandleLength = 12;

// The handle's extent along the bar: proportional to the page, never below the minimum.
QRect handle_rect(const QStyleOptionSlider& bar) {
  const bool vertical = bar.orientation == Qt::Vertical;
  const QRect& groove = bar.rect;
  const int length = vertical ? groove.height() : groove.width();
  const qint64 range = static_cast<qint64>(bar.maximum) - bar.minimum;
  int handle = length;
  if (range > 0) {
    handle = static_cast<int>(static_cast<qint64>(bar.pageStep) * length / (range + bar.pageStep));
    handle = std::clamp(handle, std::min(kMinHandleLength, length), length);
  }
  const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                    length - handle, bar.upsideDown);
  return vertical ? QRect(groove.x(), groove.y() + start, groove.width(), handle)
                  : QRect(groove.x() + start, groove.y(), handle, groove.height());
}

}  // namespace

BubbleScrollStyle::BubbleScrollStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int BubbleScrollStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                   const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kBarWidth;
    case PM_ScrollBarSliderMin:
      return kMinHandleLength;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QRect BubbleScrollStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl sub_control, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || bar == nullptr)
    return QProxyStyle::subControlRect(control, option, sub_control, widget);
  const QRect handle = handle_rect(*bar);
  const bool vertical = bar->orientation == Qt::Vertical;
  const QRect& groove = bar->rect;
  switch (sub_control) {
    case SC_ScrollBarSlider:
      return handle;
    case SC_ScrollBarGroove:
      return groove;
    case SC_ScrollBarSubPage:
      return vertical ? QRect(groove.topLeft(), QPoint(groove.right(), handle.top() - 1))
                      : QRect(groove.topLeft(), QPoint(handle.left() - 1, groove.bottom()));
    case SC_ScrollBarAddPage:
      return vertical ? QRect(QPoint(groove.left(), handle.bottom() + 1), groove.bottomRight())
                      : QRect(QPoint(handle.right() + 1, groove.top()), groove.bottomRight());
    default:  // no arrow buttons, no first/last buttons
      return {};
  }
}

void BubbleScrollStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                           QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || bar == nullptr) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  painter->fillRect(bar->rect, bar->palette.color(QPalette::Window));
  // With nothing to scroll the handle fills the groove, as a bar attached to a fully visible text does.
  painter->fillRect(handle_rect(*bar), bar->palette.color(QPalette::Button));
}

}  // namespace quorvel::gui
