#include "gui/theme.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QStringList>

namespace quorvel::gui {

namespace {

QStringList families_of(FontFamily family) {
  switch (family) {
    case FontFamily::emoji:
      return {QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")};
    case FontFamily::code:
      return {QStringLiteral("Consolas"), QStringLiteral("Noto Sans Mono CJK SC"),
              QStringLiteral("DejaVu Sans Mono")};
    case FontFamily::ui:
      break;
  }
  // The emoji family closes the list so that emoji in text draw in colour rather than as outlines.
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
          QStringLiteral("Noto Color Emoji")};
}

}  // namespace

QFont make_font(FontFamily family, int point_size, bool bold, bool italic) {
  QFont font;
  font.setFamilies(families_of(family));
  font.setPointSize(point_size);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

QSize emoji_box(const QFont& font) {
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(QStringLiteral("\U0001F916")), metrics.height()};
}

QPixmap emoji_picture(const QFont& font, QSize box, const char* emoji) {
  const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap picture(box * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setFont(font);
  painter.drawText(QRect(QPoint(0, 0), box), Qt::AlignCenter, QString::fromUtf8(emoji));
  return picture;
}

std::optional<LabelSizes::Sizes> LabelSizes::find(const QString& key) const {
  const auto found = sizes_.constFind(key);
  if (found == sizes_.constEnd()) return std::nullopt;
  return *found;
}

void LabelSizes::keep(const QString& key, Sizes sizes) {
  constexpr qsizetype kMostKept = 512;
  if (sizes_.size() >= kMostKept) sizes_.clear();
  sizes_.insert(key, sizes);
}

}  // namespace quorvel::gui
