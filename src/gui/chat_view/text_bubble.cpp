#include "gui/chat_view/text_bubble.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace quorvel::gui {

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kListIndent = 20;
constexpr auto kTagProperty = QTextFormat::UserProperty + 1;
constexpr const char* kCodeBorderColor = "#c8c8c8";
constexpr const char* kSelectionBackground = "#ccebcf";
constexpr const char* kSelectionText = "#000000";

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
    format.setForeground(QColor("#d14"));
    format.setBackground(QColor("#f0f0f0"));
  } else if (tag == "bold") {
    format.setFont(make_font(FontFamily::ui, 10, true));
  } else if (tag == "italic") {
    format.setFont(make_font(FontFamily::ui, 10, false, true));
  } else {
    format.setFont(fonts.chat);
  }
  return format;
}

constexpr const char* kTags[] = {"", "h1", "h2", "h3", "h4", "code", "bold", "italic", "list"};

std::string tag_of(const QTextFormat& format) {
  return format.property(kTagProperty).toString().toStdString();
}

// QTextDocument would break lines at these characters; only "\n" ends a line here.
QString displayable(std::string_view text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  shown.remove(QLatin1Char('\r'));
  for (QChar& c : shown) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c.unicode() == 0xFDD0 ||
        c.unicode() == 0xFDD1)
      c = QChar::ReplacementCharacter;
  }
  return shown;
}

}  // namespace

TagFormats::TagFormats(const Fonts& fonts) : chat_font_(fonts.chat) {
  for (const char* tag : kTags) formats_.emplace_back(tag, make_tag_format(fonts, tag));
}

const QTextCharFormat& TagFormats::of(const std::string& tag) const {
  for (const auto& [name, format] : formats_) {
    if (name == tag) return format;
  }
  return formats_.front().second;
}

int count_text_lines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

int bubble_height_lines(int text_lines, int cap) {
  return std::clamp(text_lines, 1, cap);
}

TextBubble::TextBubble(BubbleRole role, const TagFormats& formats, QWidget* parent)
    : QTextEdit(parent), role_(role), formats_(formats) {
  setObjectName(role == BubbleRole::agent ? QStringLiteral("agentBubble") : QStringLiteral("userBubble"));
  setReadOnly(true);
  setAcceptRichText(false);
  setUndoRedoEnabled(false);
  setFont(formats.chat_font());
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::ClickFocus);
  apply_colors();
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setViewportMargins(kPadX, kPadY, kPadX, kPadY);
  document()->setDocumentMargin(0);
  document()->setDefaultFont(formats.chat_font());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(40);
  set_height_lines(1);
}

// Colours through palettes rather than a style sheet: a sheet costs every widget of every bubble a
// rule cache of its own.
void TextBubble::apply_colors() {
  const bool agent = role_ == BubbleRole::agent;
  const QColor bubble(agent ? colors::kBubbleAgent : colors::kBubbleUser);
  QPalette look = palette();
  look.setColor(QPalette::Base, bubble);
  look.setColor(QPalette::Text, QColor(agent ? colors::kTextAgent : colors::kTextUser));
  look.setColor(QPalette::Highlight, QColor(kSelectionBackground));
  look.setColor(QPalette::HighlightedText, QColor(kSelectionText));
  setPalette(look);
  // The padding around the text shows the bubble's colour too.
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);

  QScrollBar* bar = verticalScrollBar();
  bar->setStyle(&formats_.scroll_style());
  QPalette bar_look = bar->palette();
  bar_look.setColor(QPalette::Window, QColor(colors::kBgChat));
  bar_look.setColor(QPalette::Button, bubble);
  bar->setPalette(bar_look);
}

void TextBubble::insert_run(QTextCursor& cursor, const QString& text, const QTextCharFormat& format,
                            bool list) {
  qsizetype start = 0;
  for (;;) {
    const qsizetype line_break = text.indexOf(QLatin1Char('\n'), start);
    const QString segment = text.mid(start, line_break < 0 ? -1 : line_break - start);
    if (!segment.isEmpty()) {
      if (list) {
        QTextBlockFormat indented = cursor.blockFormat();
        indented.setLeftMargin(kListIndent);
        cursor.setBlockFormat(indented);
      }
      cursor.insertText(segment, format);
    }
    if (line_break < 0) return;
    // The new block keeps the run's format, so the line break reads back with the run's tag.
    cursor.insertBlock(QTextBlockFormat(), format);
    start = line_break + 1;
  }
}

void TextBubble::append_plain(std::string_view text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // One edit: the document is laid out once at its end, not after every line.
  cursor.beginEditBlock();
  insert_run(cursor, displayable(text), formats_.of(""), false);
  cursor.endEditBlock();
}

void TextBubble::set_runs(const std::vector<MarkdownRun>& runs) {
  document()->clear();
  has_code_ = false;
  QTextCursor cursor(document());
  cursor.setBlockFormat(QTextBlockFormat());
  cursor.setBlockCharFormat(formats_.of(""));
  cursor.beginEditBlock();
  for (const MarkdownRun& run : runs) {
    has_code_ = has_code_ || run.tag == "code";
    insert_run(cursor, displayable(run.text), formats_.of(run.tag), run.tag == "list");
  }
  cursor.endEditBlock();
}

std::vector<MarkdownRun> TextBubble::runs() const {
  RunList out;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (block != document()->begin()) out.append("\n", tag_of(block.charFormat()));
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      out.append(fragment.fragment().text().toStdString(), tag_of(fragment.fragment().charFormat()));
    }
  }
  return out.take();
}

std::string TextBubble::text() const {
  QString raw = document()->toRawText();
  raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return raw.toStdString();
}

int TextBubble::text_lines() const {
  return document()->blockCount();
}

int TextBubble::pixel_height_for(int lines) const {
  return lines * QFontMetrics(formats_.chat_font()).lineSpacing() + 2 * kPadY;
}

void TextBubble::set_height_lines(int lines) {
  height_lines_ = lines;
  setFixedHeight(pixel_height_for(lines));
}

void TextBubble::scroll_to_end() {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void TextBubble::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  if (has_code_) paint_code_borders();
}

// Rich text has no border around a run of characters, so the code runs get theirs drawn over the
// text, line by line, for the blocks in view only.
void TextBubble::paint_code_borders() {
  QPainter painter(viewport());
  painter.setPen(QColor(kCodeBorderColor));
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const int view_height = viewport()->height();
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  QTextBlock block = cursorForPosition(QPoint(0, 0)).block();
  for (; block.isValid(); block = block.next()) {
    const QRectF block_rect = layout->blockBoundingRect(block).translated(offset);
    if (block_rect.top() > view_height) break;
    const QTextLayout* text_layout = block.layout();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (tag_of(fragment.charFormat()) != "code") continue;
      const int from = fragment.position() - block.position();
      const int to = from + fragment.length();
      for (int i = 0; i < text_layout->lineCount(); ++i) {
        const QTextLine line = text_layout->lineAt(i);
        const int line_from = std::max(from, line.textStart());
        const int line_to = std::min(to, line.textStart() + line.textLength());
        if (line_from >= line_to) continue;
        const qreal left = line.cursorToX(line_from);
        const qreal right = line.cursorToX(line_to);
        const QRectF box(block_rect.left() + left, block_rect.top() + line.y(), right - left - 1,
                         line.height() - 1);
        painter.drawRect(box);
      }
    }
  }
}

}  // namespace quorvel::gui
