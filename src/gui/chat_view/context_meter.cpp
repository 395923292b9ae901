#include "gui/chat_view/context_meter.h"

#include <QPainter>
#include <algorithm>

#include "core/engine/context_window.h"

namespace quorvel::gui {

namespace {

constexpr const char* kTroughColour = "#e7e7e7";
constexpr const char* kFillColour = "#07c160";
constexpr const char* kNearlyFullColour = "#f0a020";
constexpr const char* kFullColour = "#ff4444";
constexpr const char* kNothingSentTip = "上下文：尚未发送请求";

}  // namespace

QString context_meter_tip(const UsageCounts& counts) {
  if (counts.requests == 0) return QString::fromUtf8(kNothingSentTip);
  const std::string approx = counts.last_input.estimated ? "约 " : "";
  std::string tip =
      "上下文：已用" + (approx.empty() ? " " : approx) + token_count_label(counts.last_input.tokens);
  if (const std::optional<int> percent = window_percent(counts)) {
    tip += " / " + window_label(*counts.window) + " tokens（" + approx + std::to_string(*percent) + "%）";
  } else {
    tip += " tokens（上下文窗口大小未知）";
  }
  return QString::fromStdString(tip);
}

ContextMeter::ContextMeter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("contextMeter"));
  setFixedWidth(kWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  clear();
}

void ContextMeter::show_usage(const UsageCounts& counts) {
  const std::optional<int> percent = window_percent(counts);
  fill_ = percent ? std::clamp(
                        static_cast<double>(counts.last_input.tokens) / static_cast<double>(*counts.window),
                        0.0, 1.0)
                  : 0.0;
  setToolTip(context_meter_tip(counts));
  update();
}

void ContextMeter::clear() {
  show_usage(UsageCounts{});
}

QSize ContextMeter::sizeHint() const {
  return {kWidth, 60};
}

void ContextMeter::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF whole = rect();
  const qreal radius = whole.width() / 2;
  painter.setBrush(QColor(kTroughColour));
  painter.drawRoundedRect(whole, radius, radius);
  if (fill_ <= 0) return;
  const char* colour = fill_ > 0.9 ? kFullColour : fill_ > 0.7 ? kNearlyFullColour : kFillColour;
  // At least as tall as it is wide, so a small share still shows.
  const qreal height = std::max(whole.height() * fill_, whole.width());
  painter.setBrush(QColor(colour));
  painter.drawRoundedRect(QRectF(whole.left(), whole.bottom() - height, whole.width(), height), radius,
                          radius);
}

}  // namespace quorvel::gui
