#include "gui/chat_view/code_block_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "gui/markdown/document_writer.h"

namespace quorvel::gui {

namespace {

constexpr int kBorder = 1;
constexpr int kCodePad = 6;
constexpr int kHeaderHeight = 24;
constexpr int kTabSpaces = 4;
constexpr int kCopiedMs = 1500;
constexpr const char* kHeaderText = "#888888";
constexpr const char* kNoLanguage = "代码";

void set_colors(QWidget& widget, const char* background, const char* text) {
  QPalette look = widget.palette();
  look.setColor(QPalette::Window, QColor(background));
  look.setColor(QPalette::Base, QColor(background));
  look.setColor(QPalette::Button, QColor(background));
  look.setColor(QPalette::WindowText, QColor(text));
  look.setColor(QPalette::Text, QColor(text));
  look.setColor(QPalette::ButtonText, QColor(text));
  widget.setPalette(look);
}

}  // namespace

CodeBlockView::CodeBlockView(const std::string& language, const std::string& code, const TagFormats& formats,
                             QWidget* parent)
    : QFrame(parent), code_(displayable(code)) {
  setObjectName(QStringLiteral("codeBlock"));
  set_colors(*this, looks::kCodeBackground, looks::kCodeText);
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(kCodePad + 2, 0, 2, 0);
  language_label_ =
      new QLabel(language.empty() ? QString::fromUtf8(kNoLanguage) : QString::fromStdString(language), this);
  language_label_->setObjectName(QStringLiteral("codeLanguage"));
  QFont small = formats.chat_font();
  small.setPointSize(8);
  language_label_->setFont(small);
  set_colors(*language_label_, looks::kCodeBackground, kHeaderText);
  header->addWidget(language_label_);
  header->addStretch(1);
  copy_button_ = new QPushButton(QString::fromUtf8(kCopyText), this);
  copy_button_->setObjectName(QStringLiteral("copyCode"));
  copy_button_->setFlat(true);
  copy_button_->setFont(small);
  copy_button_->setCursor(Qt::PointingHandCursor);
  copy_button_->setFocusPolicy(Qt::NoFocus);
  set_colors(*copy_button_, looks::kCodeBackground, looks::kLink);
  connect(copy_button_, &QPushButton::clicked, this, [this] { copy_code(); });
  header->addWidget(copy_button_);
  auto* header_box = new QWidget(this);
  header_box->setFixedHeight(kHeaderHeight);
  header_box->setLayout(header);
  column->addWidget(header_box);

  code_view_ = new QPlainTextEdit(this);
  code_view_->setObjectName(QStringLiteral("codeText"));
  code_view_->setReadOnly(true);
  code_view_->setFrameShape(QFrame::NoFrame);
  code_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  code_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  code_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  code_view_->setFont(formats.code_font());
  code_view_->document()->setDocumentMargin(kCodePad);
  const QFontMetricsF metrics(formats.code_font());
  code_view_->setTabStopDistance(metrics.horizontalAdvance(QLatin1Char(' ')) * kTabSpaces);
  set_colors(*code_view_, looks::kCodeBackground, looks::kCodeText);
  set_colors(*code_view_->viewport(), looks::kCodeBackground, looks::kCodeText);
  QScrollBar* bar = code_view_->horizontalScrollBar();
  bar->setStyle(&formats.scroll_style());
  QPalette bar_look = bar->palette();
  bar_look.setColor(QPalette::Window, QColor(looks::kCodeBackground));
  bar_look.setColor(QPalette::Button, QColor(looks::kCodeBorder));
  bar->setPalette(bar_look);
  code_view_->setPlainText(code_);
  column->addWidget(code_view_, 1);

  const QStringList lines = code_.split(QLatin1Char('\n'));
  line_count_ = static_cast<int>(lines.size());
  const QString tab_as_spaces(kTabSpaces, QLatin1Char(' '));
  for (QString line : lines) {
    line.replace(QLatin1Char('\t'), tab_as_spaces);
    widest_line_ = std::max(widest_line_, static_cast<int>(std::ceil(metrics.horizontalAdvance(line))));
  }
}

bool CodeBlockView::needs_side_bar(int width) const {
  return widest_line_ + 2 * kCodePad > width - 2 * kBorder;
}

int CodeBlockView::height_for_width(int width) const {
  const QFontMetricsF metrics(code_view_->font());
  // The plain text view counts a line as shown only with a pixel to spare below its margin.
  const int lines = static_cast<int>(std::ceil(line_count_ * metrics.height())) + kCodePad / 2 + 2;
  const QScrollBar* side_bar = code_view_->horizontalScrollBar();
  const int bar = needs_side_bar(width) ? side_bar->sizeHint().height() : 0;
  return 2 * kBorder + kHeaderHeight + lines + 2 * kCodePad + bar;
}

void CodeBlockView::resizeEvent(QResizeEvent* event) {
  code_view_->setHorizontalScrollBarPolicy(needs_side_bar(width()) ? Qt::ScrollBarAlwaysOn
                                                                   : Qt::ScrollBarAlwaysOff);
  QFrame::resizeEvent(event);
}

void CodeBlockView::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QColor(looks::kCodeBorder));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CodeBlockView::copy_code() {
  QGuiApplication::clipboard()->setText(code_);
  copy_button_->setText(QString::fromUtf8(kCopiedText));
  QTimer::singleShot(kCopiedMs, copy_button_,
                     [button = copy_button_] { button->setText(QString::fromUtf8(kCopyText)); });
}

}  // namespace quorvel::gui
