#include "gui/markdown/tag_formats.h"

#include <QDesktopServices>

namespace quorvel::gui {

namespace {

constexpr const char* kTags[] = {"",     "h1",     "h2",   "h3",   "h4",    "code",
                                 "bold", "italic", "list", "link", "quote", "th"};

QTextCharFormat make_tag_format(const Fonts& fonts, const std::string& tag) {
  QTextCharFormat format;
  format.setProperty(kTagProperty, QString::fromStdString(tag));
  const QColor heading_color("#333");
  if (tag == "h1" || tag == "h2" || tag == "h3" || tag == "h4") {
    const int size = tag == "h1" ? 16 : tag == "h2" ? 14 : tag == "h3" ? 12 : 11;
    format.setFont(make_font(FontFamily::ui, size, true));
    format.setForeground(heading_color);
  } else if (tag == "code") {
    format.setFont(fonts.code);
    format.setForeground(QColor(looks::kCodeText));
    format.setBackground(QColor(looks::kCodeBackground));
  } else if (tag == "bold" || tag == "th") {
    format.setFont(make_font(FontFamily::ui, 10, true));
  } else if (tag == "italic") {
    format.setFont(make_font(FontFamily::ui, 10, false, true));
  } else if (tag == "link") {
    format.setFont(fonts.chat);
    format.setForeground(QColor(looks::kLink));
    format.setFontUnderline(true);
  } else if (tag == "quote") {
    format.setFont(fonts.chat);
    format.setForeground(QColor(looks::kQuoteText));
  } else {
    format.setFont(fonts.chat);
  }
  return format;
}

}  // namespace

TagFormats::TagFormats(const Fonts& fonts)
    : chat_font_(fonts.chat),
      code_font_(fonts.code),
      link_opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  for (const char* tag : kTags) formats_.emplace_back(tag, make_tag_format(fonts, tag));
}

const QTextCharFormat& TagFormats::of(const std::string& tag) const {
  for (const auto& [name, format] : formats_) {
    if (name == tag) return format;
  }
  return formats_.front().second;
}

bool TagFormats::open_link(const QString& href) const {
  // Autolinks written without a scheme ("www.example.com", "name@example.com").
  QString target = href;
  if (target.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) {
    target.prepend(QLatin1String("http://"));
  } else if (!target.contains(QLatin1Char(':')) && target.contains(QLatin1Char('@'))) {
    target.prepend(QLatin1String("mailto:"));
  }
  const QUrl url(target, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "mailto")) return false;
  if (link_opener_) link_opener_(url);
  return true;
}

}  // namespace quorvel::gui
