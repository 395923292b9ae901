#include "gui/chat_view/input_box.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <algorithm>

#include "gui/conversation/attaching.h"

namespace quorvel::gui {

namespace {
constexpr int kPad = 10;
}

InputBox::InputBox(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("userInput"));
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setViewportMargins(kPad, kPad, kPad, kPad);
  document()->setDocumentMargin(0);
  setTabChangesFocus(false);
}

void InputBox::keyPressEvent(QKeyEvent* event) {
  // A read-only box pastes nothing; files and pictures are still taken for the next message.
  if (isReadOnly() && event->matches(QKeySequence::Paste) && on_attachments) {
    if (const QMimeData* copied = QApplication::clipboard()->mimeData();
        copied != nullptr && offers_attachments(*copied)) {
      on_attachments(*copied);
      event->accept();
      return;
    }
  }
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  event->accept();
  if (event->modifiers() & Qt::ControlModifier) {
    if (on_ctrl_enter) on_ctrl_enter();
  } else if (event->modifiers() & Qt::ShiftModifier) {
    // A real line break: Qt alone would insert a line separator inside the paragraph.
    if (!isReadOnly()) insertPlainText(QStringLiteral("\n"));
  } else if (on_enter) {
    on_enter();
  }
}

void InputBox::keyReleaseEvent(QKeyEvent* event) {
  QPlainTextEdit::keyReleaseEvent(event);
  if (on_key_release) on_key_release();
}

bool InputBox::canInsertFromMimeData(const QMimeData* source) const {
  return (on_attachments && offers_attachments(*source)) || QPlainTextEdit::canInsertFromMimeData(source);
}

void InputBox::insertFromMimeData(const QMimeData* source) {
  // Copied files come with their paths as text too: they are attached, not typed.
  if (on_attachments && offers_attachments(*source) && on_attachments(*source)) return;
  QPlainTextEdit::insertFromMimeData(source);
}

void InputBox::resize_to_text() {
  set_height_lines(std::clamp(document()->blockCount() + 1, kMinLines, kMaxLines));
}

void InputBox::set_height_lines(int lines) {
  height_lines_ = lines;
  updateGeometry();
}

QSize InputBox::sizeHint() const {
  const QSize base = QPlainTextEdit::sizeHint();
  return {base.width(), height_lines_ * fontMetrics().lineSpacing() + 2 * kPad};
}

}  // namespace quorvel::gui
