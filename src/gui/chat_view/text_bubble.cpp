#include "gui/chat_view/text_bubble.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "gui/chat_view/code_block_view.h"

namespace quorvel::gui {

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kCopyButtonInset = 4;
constexpr const char* kSelectionBackground = "#ccebcf";
constexpr const char* kSelectionText = "#000000";
constexpr const char* kCopyButtonBorder = "#e7e7e7";

std::string tag_of(const QTextFormat& format) {
  return format.property(kTagProperty).toString().toStdString();
}

bool is_spacer(const QTextBlock& block) {
  return block.blockFormat().boolProperty(kSpacerProperty);
}

}  // namespace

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
  // The bubble is as tall as its content, so there is nothing to scroll and no bar beside the text:
  // the text area spans the bubble's width.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setViewportMargins(kPadX, kPadY, kPadX, kPadY);
  document()->setDocumentMargin(0);
  document()->setDefaultFont(formats.chat_font());
  viewport()->setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(40);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { fit_height(); });
  fit_height();
}

TextBubble::~TextBubble() = default;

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
        indented.setLeftMargin(looks::kListIndent);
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
  wake();
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // One edit: the document is laid out once at its end, not after every line.
  cursor.beginEditBlock();
  insert_run(cursor, displayable(text), formats_.of(""), false);
  cursor.endEditBlock();
  fit_height();
}

void TextBubble::drop_code_blocks() {
  for (CodeBlockView* view : code_views_) delete view;
  code_views_.clear();
  code_places_.clear();
  markdown_.reset();
  has_marks_ = false;
}

void TextBubble::set_runs(const std::vector<MarkdownRun>& runs) {
  asleep_ = false;
  sleeping_text_.reset();
  can_sleep_ = false;
  drop_code_blocks();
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
  fit_height();
}

void TextBubble::set_markdown(std::string_view content) {
  asleep_ = false;
  sleeping_text_.reset();
  can_sleep_ = true;
  drop_code_blocks();
  const std::vector<markdown::Block> blocks = markdown::parse(content);
  has_code_ = false;
  for (const markdown::Block& block : blocks) {
    has_marks_ = has_marks_ || block.quote_depth > 0 || block.kind == markdown::Block::Kind::rule;
    auto note_code = [this](const std::vector<markdown::Span>& spans) {
      for (const markdown::Span& span : spans) has_code_ = has_code_ || (span.style & markdown::kCode);
    };
    note_code(block.spans);
    for (const auto& row : block.table.rows) {
      for (const auto& cell : row) note_code(cell);
    }
  }
  code_places_ = write_markdown(*document(), blocks, formats_);
  for (const CodeBlockPlace& place : code_places_) {
    auto* view = new CodeBlockView(place.language, place.code, formats_, viewport());
    view->show();
    code_views_.push_back(view);
  }
  markdown_ = std::make_unique<std::string>(content);
  fit_height();
}

std::vector<MarkdownRun> TextBubble::runs() const {
  ensure_awake();
  RunList out;
  bool first = true;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (is_spacer(block)) continue;
    if (!first) out.append("\n", tag_of(block.charFormat()));
    first = false;
    const QVariant code_index = block.blockFormat().property(kCodeBlockProperty);
    if (code_index.isValid()) {
      const auto index = static_cast<std::size_t>(code_index.toInt());
      if (index < code_places_.size()) out.append(code_places_[index].code, "code");
      continue;
    }
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      out.append(fragment.fragment().text().toStdString(), tag_of(fragment.fragment().charFormat()));
    }
  }
  return out.take();
}

std::string TextBubble::text() const {
  ensure_awake();
  if (!markdown_) {
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
  }
  // Rendered Markdown holds frames, tables and spacers that plain text would show as markers.
  std::string whole;
  for (const MarkdownRun& run : runs()) whole += run.text;
  return whole;
}

int TextBubble::text_lines() const {
  ensure_awake();
  return document()->blockCount();
}

std::string TextBubble::copy_text() const {
  ensure_awake();
  return markdown_ ? *markdown_ : text();
}

void TextBubble::copy_all() const {
  QApplication::clipboard()->setText(QString::fromStdString(copy_text()));
}

int TextBubble::pixel_height_for(int lines) const {
  return lines * QFontMetrics(formats_.chat_font()).lineSpacing() + 2 * kPadY;
}

void TextBubble::set_height_lines(int) {}

int TextBubble::height_lines() const {
  ensure_awake();
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (is_spacer(block)) continue;
    const QVariant code_index = block.blockFormat().property(kCodeBlockProperty);
    if (code_index.isValid()) {
      const auto index = static_cast<std::size_t>(code_index.toInt());
      if (index < code_places_.size()) lines += count_text_lines(code_places_[index].code);
      continue;
    }
    lines += std::max(1, block.layout()->lineCount());
  }
  return std::max(lines, 1);
}

int TextBubble::content_height() const {
  if (asleep_) return height();
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  // Asking for the last block's place completes a layout the document may still be doing in steps.
  layout->blockBoundingRect(document()->lastBlock());
  return static_cast<int>(std::ceil(layout->documentSize().height())) + 2 * kPadY;
}

void TextBubble::place_code_blocks() {
  const int width = viewport()->width();
  for (std::size_t i = 0; i < code_places_.size(); ++i) {
    QTextFrame* frame = code_places_[i].frame;
    QTextFrameFormat format = frame->frameFormat();
    const int available = std::max(1, width - static_cast<int>(format.leftMargin()));
    // A frame's fixed height takes in its top margin.
    const int needed = code_views_[i]->height_for_width(available) + static_cast<int>(format.topMargin());
    if (format.height().rawValue() != needed) {
      format.setHeight(QTextLength(QTextLength::FixedLength, needed));
      frame->setFrameFormat(format);
      // A new frame format alone leaves the old layout standing.
      const int first = frame->firstPosition();
      document()->markContentsDirty(first, frame->lastPosition() - first + 1);
    }
  }
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  // The new heights move what follows; the places are read from the finished layout.
  layout->blockBoundingRect(document()->lastBlock());
  for (std::size_t i = 0; i < code_places_.size(); ++i) {
    // The frame's bounding rectangle takes in its margins; the view covers what lies inside them.
    const QTextFrameFormat format = code_places_[i].frame->frameFormat();
    const QRectF place = layout->frameBoundingRect(code_places_[i].frame);
    const int left = static_cast<int>(format.leftMargin());
    const int top = static_cast<int>(std::round(place.top() + format.topMargin()));
    const int height = static_cast<int>(format.height().rawValue() - format.topMargin());
    code_views_[i]->setGeometry(left, top, std::max(1, width - left), height);
  }
}

void TextBubble::fit_height() {
  // A sleeping bubble keeps the height its content had.
  if (fitting_ || asleep_) return;
  fitting_ = true;
  if (!code_places_.empty()) place_code_blocks();
  const int height = content_height();
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
  fitting_ = false;
}

void TextBubble::sleep() {
  if (asleep_ || !can_sleep_) return;
  if (!markdown_) sleeping_text_ = std::make_unique<std::string>(text());
  asleep_ = true;
  for (CodeBlockView* view : code_views_) delete view;
  code_views_.clear();
  code_places_.clear();
  document()->clear();
}

void TextBubble::wake() {
  if (!asleep_) return;
  if (markdown_) {
    const std::string content = *markdown_;
    set_markdown(content);
    return;
  }
  asleep_ = false;
  const std::unique_ptr<std::string> text = std::move(sleeping_text_);
  document()->clear();
  if (text) append_plain(*text);
  fit_height();
}

// Reading a bubble sees what it shows awake; waking changes what it holds, not what it is.
void TextBubble::ensure_awake() const {
  if (asleep_) const_cast<TextBubble*>(this)->wake();
}

void TextBubble::scroll_to_end() {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
}

void TextBubble::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fit_height();
  if (copy_button_ != nullptr) {
    copy_button_->move(width() - copy_button_->width() - kCopyButtonInset, kCopyButtonInset);
  }
}

void TextBubble::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  if (!has_code_ && !has_marks_) return;
  QPainter painter(viewport());
  if (has_code_) paint_code_borders(painter, event->rect());
  if (has_marks_) paint_quotes_and_rules(painter, event->rect());
}

// Rich text has no border around a run of characters, so the code runs get theirs drawn over the
// text, line by line, for the blocks in view only.
void TextBubble::paint_code_borders(QPainter& painter, const QRect& area) {
  painter.setPen(QColor(looks::kCodeBorder));
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (QTextBlock block = cursorForPosition(QPoint(0, area.top())).block(); block.isValid();
       block = block.next()) {
    const QRectF block_rect = layout->blockBoundingRect(block);
    if (block_rect.top() > area.bottom()) break;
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

// Quotes get a bar per level at their left; a rule is a line across its block.
void TextBubble::paint_quotes_and_rules(QPainter& painter, const QRect& area) {
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const int width = viewport()->width();
  for (QTextBlock block = cursorForPosition(QPoint(0, area.top())).block(); block.isValid();
       block = block.next()) {
    const QRectF rect = layout->blockBoundingRect(block);
    if (rect.top() > area.bottom()) break;
    const QTextBlockFormat format = block.blockFormat();
    const int depth = format.intProperty(kQuoteDepthProperty);
    const int left = static_cast<int>(format.leftMargin());
    if (format.boolProperty(kRuleProperty)) {
      const int y = static_cast<int>(rect.center().y());
      painter.fillRect(QRect(left, y, width - left, 1), QColor(looks::kRule));
    }
    if (depth > 0) {
      // A bar runs on through the gap above its block when the block above sits in that quote too,
      // so that a quote's paragraphs share one bar.
      const int depth_above =
          block.previous().isValid() ? block.previous().blockFormat().intProperty(kQuoteDepthProperty) : 0;
      const int top = static_cast<int>(rect.top());
      const int bottom = static_cast<int>(std::ceil(rect.bottom()));
      const int first_bar = left - depth * looks::kQuoteIndent;
      for (int level = 0; level < depth; ++level) {
        const int bar_top = level < depth_above ? top - static_cast<int>(format.topMargin()) : top;
        painter.fillRect(
            QRect(first_bar + level * looks::kQuoteIndent, bar_top, looks::kQuoteBarWidth, bottom - bar_top),
            QColor(looks::kQuoteBar));
      }
    }
  }
}

void TextBubble::mousePressEvent(QMouseEvent* event) {
  press_position_ = event->pos();
  QTextEdit::mousePressEvent(event);
}

void TextBubble::mouseMoveEvent(QMouseEvent* event) {
  QTextEdit::mouseMoveEvent(event);
  viewport()->setCursor(anchorAt(event->pos()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void TextBubble::mouseReleaseEvent(QMouseEvent* event) {
  QTextEdit::mouseReleaseEvent(event);
  // A click, not the end of a selection that happened to start on a link.
  if (event->button() != Qt::LeftButton ||
      (event->pos() - press_position_).manhattanLength() >= QApplication::startDragDistance())
    return;
  const QString href = anchorAt(event->pos());
  if (!href.isEmpty()) formats_.open_link(href);
}

std::unique_ptr<QMenu> TextBubble::make_context_menu(const QPoint& position) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(position));
  menu->addSeparator();
  QAction* copy_all_action = menu->addAction(QString::fromUtf8(kCopyAllText));
  connect(copy_all_action, &QAction::triggered, this, [this] { copy_all(); });
  return menu;
}

void TextBubble::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu = make_context_menu(event->pos());
  menu->exec(event->globalPos());
}

void TextBubble::show_copy_button() {
  if (copy_button_ == nullptr) {
    // Made at the first hover: a bubble nobody points at costs no button.
    copy_button_ = new QToolButton(this);
    copy_button_->setObjectName(QStringLiteral("copyAnswer"));
    copy_button_->setText(QString::fromUtf8(kCopyText));
    copy_button_->setCursor(Qt::PointingHandCursor);
    copy_button_->setFocusPolicy(Qt::NoFocus);
    copy_button_->setAutoRaise(true);
    QPalette look = copy_button_->palette();
    const QColor bubble(role_ == BubbleRole::agent ? colors::kBubbleAgent : colors::kBubbleUser);
    look.setColor(QPalette::Button, bubble);
    look.setColor(QPalette::Window, bubble);
    look.setColor(QPalette::ButtonText, QColor(looks::kLink));
    look.setColor(QPalette::Mid, QColor(kCopyButtonBorder));
    copy_button_->setPalette(look);
    copy_button_->setAutoFillBackground(true);
    connect(copy_button_, &QToolButton::clicked, this, [this] { copy_all(); });
    copy_button_->adjustSize();
  }
  copy_button_->move(width() - copy_button_->width() - kCopyButtonInset, kCopyButtonInset);
  copy_button_->show();
  copy_button_->raise();
}

void TextBubble::enterEvent(QEnterEvent* event) {
  QTextEdit::enterEvent(event);
  if (!editing()) show_copy_button();
}

void TextBubble::start_editing(std::function<void(const std::optional<std::string>& text)> on_end) {
  if (editing() || role_ != BubbleRole::user) return;
  wake();
  text_before_editing_ = text();
  on_end_ = std::move(on_end);
  can_sleep_ = false;
  if (copy_button_ != nullptr) copy_button_->hide();
  setReadOnly(false);
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);
  selectAll();
}

void TextBubble::keyPressEvent(QKeyEvent* event) {
  if (!editing()) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (event->key() == Qt::Key_Escape || (enter && !(event->modifiers() & Qt::ShiftModifier))) {
    const std::function<void(const std::optional<std::string>&)> on_end = std::move(on_end_);
    on_end_ = nullptr;
    const std::string typed = toPlainText().toStdString();
    setReadOnly(true);
    setFocusPolicy(Qt::ClickFocus);
    can_sleep_ = true;
    // Shown as it was until the turn taken again shows the new text in a row of its own.
    clear();
    append_plain(text_before_editing_);
    on_end(enter ? std::optional<std::string>(typed) : std::nullopt);
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void TextBubble::leaveEvent(QEvent* event) {
  QTextEdit::leaveEvent(event);
  if (copy_button_ != nullptr) copy_button_->hide();
}

// The bubble has nothing to scroll, and Ctrl with the wheel would zoom its text: the wheel belongs
// to the chat.
void TextBubble::wheelEvent(QWheelEvent* event) {
  event->ignore();
}

}  // namespace quorvel::gui
