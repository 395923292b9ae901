#pragma once

#include <QProxyStyle>

namespace quorvel::gui {

// The bubbles' slim scrollbar: 10 px wide, no arrow buttons, the groove in the scrollbar palette's
// Window colour and the handle in its Button colour. One instance serves every bubble; a style sheet
// would do the same at the price of a rule cache per widget, which dominated memory in long chats.
class BubbleScrollStyle : public QProxyStyle {
 public:
  BubbleScrollStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub_control,
                       const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
};

}  // namespace quorvel::gui
