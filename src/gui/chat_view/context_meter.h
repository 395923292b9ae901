#pragma once

#include <QWidget>

#include "core/engine/turn_usage.h"

namespace quorvel::gui {

// How full the model's context window was at the conversation's latest request: a thin bar beside
// the input box, filling from the bottom, green, then amber past 70 % and red past 90 %; the tooltip
// says the tokens used of the window. It changes only when usage is reported (once a request), never
// per streamed piece.
class ContextMeter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 6;

  explicit ContextMeter(QWidget* parent = nullptr);

  // The latest request of `counts` is what the bar shows.
  void show_usage(const UsageCounts& counts);
  // A new conversation: nothing sent yet.
  void clear();

  // The filled share, 0 to 1; 0 without a window.
  double fill() const { return fill_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fill_ = 0;
};

// The tooltip for `counts`, e.g. "上下文：已用 9.1k / 128k tokens（7%）".
QString context_meter_tip(const UsageCounts& counts);

}  // namespace quorvel::gui
