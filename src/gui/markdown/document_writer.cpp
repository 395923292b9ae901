#include "gui/markdown/document_writer.h"

#include <QFontMetrics>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <cstddef>

namespace quorvel::gui {

namespace {

using markdown::Block;
using markdown::Span;

constexpr int kHeadingGap = 12;
constexpr int kTableCellPadding = 6;

Qt::Alignment alignment_of(markdown::Align align) {
  switch (align) {
    case markdown::Align::center:
      return Qt::AlignHCenter;
    case markdown::Align::right:
      return Qt::AlignRight;
    default:
      return Qt::AlignLeft;
  }
}

std::string heading_tag(int level) {
  return "h" + std::to_string(std::min(level, 4));
}

// Appends blocks at the end of a document. The document always holds a last block; the writer
// reuses it while nothing was written into it, so that no empty line stands between blocks.
class Writer {
 public:
  Writer(QTextDocument& document, const TagFormats& formats)
      : document_(document), formats_(formats), cursor_(&document) {}

  std::vector<CodeBlockPlace> write(const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
      switch (block.kind) {
        case Block::Kind::paragraph:
        case Block::Kind::heading:
          write_text(block);
          break;
        case Block::Kind::rule:
          write_rule(block);
          break;
        case Block::Kind::code:
          write_code(block);
          break;
        case Block::Kind::table:
          write_table(block);
          break;
      }
    }
    if (!last_block_used_ && document_.blockCount() > 1) make_spacer(cursor_);
    return std::move(code_blocks_);
  }

 private:
  int indent_of(const Block& block) const {
    return block.list_depth * looks::kListIndent + block.quote_depth * looks::kQuoteIndent;
  }

  int gap_of(const Block& block) const {
    if (!block.gap_before) return 0;
    return block.kind == Block::Kind::heading ? kHeadingGap : looks::kBlockGap;
  }

  QTextBlockFormat block_format(const Block& block) const {
    QTextBlockFormat format;
    format.setTopMargin(gap_of(block));
    format.setLeftMargin(indent_of(block));
    if (block.quote_depth > 0) format.setProperty(kQuoteDepthProperty, block.quote_depth);
    if (block.list_depth > 0) format.setProperty(kListDepthProperty, block.list_depth);
    return format;
  }

  std::string context_tag(const Block& block) const {
    if (block.kind == Block::Kind::heading) return heading_tag(block.heading_level);
    if (block.quote_depth > 0) return "quote";
    if (block.list_depth > 0) return "list";
    return "";
  }

  // The block the next text goes into: the unused last block, or a new one after it.
  // The line break before a block reads back with the tag of the block it ends, as a heading's
  // run ends with its line break.
  void begin_block(const QTextBlockFormat& format, const std::string& context) {
    if (last_block_used_) {
      cursor_.insertBlock(format, formats_.of(last_context_));
    } else {
      cursor_.setBlockFormat(format);
    }
    last_block_used_ = true;
    last_context_ = context;
  }

  static void make_spacer(QTextCursor& cursor) {
    QTextBlockFormat spacer;
    spacer.setProperty(kSpacerProperty, true);
    spacer.setLineHeight(0, QTextBlockFormat::FixedHeight);
    cursor.setBlockFormat(spacer);
  }

  // A frame or table goes after the last block; an unused last block before it shows nothing.
  void before_frame() {
    if (!last_block_used_) make_spacer(cursor_);
  }

  void after_frame() {
    cursor_.movePosition(QTextCursor::End);
    last_block_used_ = false;
  }

  QTextCharFormat span_format(const Span& span, const std::string& context) const {
    // Inline code keeps its own look inside any other; bold and italic add to the context's font.
    const bool code = (span.style & markdown::kCode) != 0;
    QTextCharFormat format = formats_.of(code ? "code" : context);
    std::string tag = code ? "code" : context;
    // A heading's words stay the heading's, in its font made italic or bold.
    const bool heading = context.starts_with('h') && context != "th";
    if (!code && (span.style & markdown::kItalic)) {
      format.setFontItalic(true);
      if (!heading) tag = "italic";
    }
    if (!code && (span.style & markdown::kBold)) {
      format.setFontWeight(QFont::Bold);
      if (!heading) tag = "bold";
    }
    if (span.style & markdown::kStrike) format.setFontStrikeOut(true);
    if (!span.link.empty()) {
      format.setForeground(formats_.of("link").foreground());
      format.setFontUnderline(true);
      format.setAnchor(true);
      format.setAnchorHref(QString::fromStdString(span.link));
      if (!code) tag = "link";
    }
    format.setProperty(kTagProperty, QString::fromStdString(tag));
    return format;
  }

  // Spans into the current block; a "\n" starts a new block in `continuation`'s format.
  void write_spans(const std::vector<Span>& spans, const std::string& context,
                   const QTextBlockFormat& continuation) {
    for (const Span& span : spans) {
      const QTextCharFormat format = span_format(span, context);
      const QString text = displayable(span.text);
      qsizetype start = 0;
      for (;;) {
        const qsizetype line_break = text.indexOf(QLatin1Char('\n'), start);
        const QString segment = text.mid(start, line_break < 0 ? -1 : line_break - start);
        if (!segment.isEmpty()) cursor_.insertText(segment, format);
        if (line_break < 0) break;
        cursor_.insertBlock(continuation, formats_.of(context));
        start = line_break + 1;
      }
    }
  }

  void write_text(const Block& block) {
    const std::string context = context_tag(block);
    QTextBlockFormat format = block_format(block);
    QTextBlockFormat continuation = format;
    continuation.setTopMargin(0);
    if (block.list_depth > 0) {
      // The marker hangs in front of the text; wrapped and following lines start under the text.
      const QFontMetrics metrics(formats_.chat_font());
      const QString marker = block.marker.empty() ? QString() : QString::fromStdString(block.marker) + ' ';
      const int hang = metrics.horizontalAdvance(marker.isEmpty() ? QStringLiteral("• ") : marker);
      format.setLeftMargin(format.leftMargin() + hang);
      continuation.setLeftMargin(format.leftMargin());
      if (!marker.isEmpty()) format.setTextIndent(-hang);
      begin_block(format, context);
      if (!marker.isEmpty()) cursor_.insertText(marker, formats_.of("list"));
    } else {
      begin_block(format, context);
    }
    write_spans(block.spans, context, continuation);
  }

  void write_rule(const Block& block) {
    QTextBlockFormat format = block_format(block);
    format.setProperty(kRuleProperty, true);
    begin_block(format, "");
  }

  void write_code(const Block& block) {
    before_frame();
    QTextFrameFormat format;
    format.setTopMargin(gap_of(block));
    format.setLeftMargin(indent_of(block));
    format.setBorder(0);
    format.setPadding(0);
    // The bubble sets the height its code view needs at the bubble's width.
    format.setHeight(QTextLength(QTextLength::FixedLength, 1));
    QTextFrame* frame = cursor_.insertFrame(format);
    QTextBlockFormat inner;
    inner.setProperty(kCodeBlockProperty, static_cast<int>(code_blocks_.size()));
    inner.setLineHeight(0, QTextBlockFormat::FixedHeight);
    cursor_.setBlockFormat(inner);
    code_blocks_.push_back({frame, block.language, block.code});
    after_frame();
  }

  void write_table(const Block& block) {
    const markdown::Table& table = block.table;
    const int columns = static_cast<int>(table.aligns.size());
    const int rows = static_cast<int>(table.rows.size());
    if (columns == 0 || rows == 0) return;
    before_frame();
    QTextTableFormat format;
    format.setTopMargin(gap_of(block));
    format.setLeftMargin(indent_of(block));
    format.setBorder(1);
    format.setBorderBrush(QColor(looks::kTableBorder));
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(kTableCellPadding);
    format.setHeaderRowCount(table.header_rows);
    format.setAlignment(Qt::AlignLeft);
    QTextTable* text_table = cursor_.insertTable(rows, columns, format);
    for (int row = 0; row < rows; ++row) {
      const bool header = row < table.header_rows;
      for (int column = 0; column < columns; ++column) {
        QTextTableCell cell = text_table->cellAt(row, column);
        if (header) {
          QTextTableCellFormat cell_format = cell.format().toTableCellFormat();
          cell_format.setBackground(QColor(looks::kTableHeader));
          cell.setFormat(cell_format);
        }
        cursor_ = cell.firstCursorPosition();
        QTextBlockFormat cell_block;
        cell_block.setAlignment(alignment_of(table.aligns[static_cast<std::size_t>(column)]));
        const std::string context = header ? "th" : "";
        cursor_.setBlockFormat(cell_block);
        cursor_.setBlockCharFormat(formats_.of(context));
        const auto& cells = table.rows[static_cast<std::size_t>(row)];
        if (static_cast<std::size_t>(column) < cells.size()) {
          write_spans(cells[static_cast<std::size_t>(column)], context, cell_block);
        }
      }
    }
    cursor_ = QTextCursor(&document_);
    after_frame();
  }

  QTextDocument& document_;
  const TagFormats& formats_;
  QTextCursor cursor_;
  bool last_block_used_ = false;
  std::string last_context_;
  std::vector<CodeBlockPlace> code_blocks_;
};

}  // namespace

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

std::vector<CodeBlockPlace> write_markdown(QTextDocument& document, const std::vector<Block>& blocks,
                                           const TagFormats& formats) {
  document.clear();
  QTextCursor reset(&document);
  reset.setBlockFormat(QTextBlockFormat());
  reset.setBlockCharFormat(formats.of(""));
  Writer writer(document, formats);
  return writer.write(blocks);
}

}  // namespace quorvel::gui
