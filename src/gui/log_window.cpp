/*
 * Shows log lines as coloured text. The constructor builds the read-only box and replays the
 * history through append, the same path that later lines take. append stores the colour and the
 * level in the character format of the text itself, and tag_at reads the level back from there, so
 * no second list has to be kept in step with the document.
 */
#include "gui/log_window.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quorvel::gui {

namespace {

// Property key shared by append and tag_at; it lies in the range Qt leaves to applications, clear
// of the built-in format properties.
constexpr auto kTagProperty = QTextFormat::UserProperty + 2;

struct LevelColor {
  const char* tag;
  const char* color;
};

constexpr LevelColor kLevelColors[] = {{"info", "#569cd6"},
                                       {"success", "#4ec9b0"},
                                       {"error", "#f48771"},
                                       {"warning", "#cca700"},
                                       {"thought", "#dcdcaa"}};

}  // namespace

QColor LogWindow::color_of(const std::string& level) {
  for (const LevelColor& known : kLevelColors) {
    // The match is exact, so a level in upper case would fall through to the default text colour.
    if (level == known.tag) return QColor(known.color);
  }
  return QColor(colors::kLogFg);
}

LogWindow::LogWindow(const LogHistory& history, const Fonts& fonts, QWidget* main_window)
    : QWidget(main_window, Qt::Window), log_box_(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("logWindow"));
  // Closing the window also deletes it, so a plain pointer kept elsewhere dangles afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(kLogWindowTitle));
  resize(500, 400);
  setStyleSheet(QStringLiteral("QWidget#logWindow { background: %1; }"
                               "QPlainTextEdit { background: %1; color: %2; border: none; padding: 10px; }")
                    .arg(QLatin1String(colors::kLogBg), QLatin1String(colors::kLogFg)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(log_box_);
  log_box_->setFont(fonts.code);
  log_box_->setFrameShape(QFrame::NoFrame);
  log_box_->document()->setDocumentMargin(0);
  // Without this the document would record an undo step for the inserted lines and grow beyond its
  // text.
  log_box_->setUndoRedoEnabled(false);
  log_box_->setReadOnly(true);
  log_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  if (history.lines().empty()) {
    append(kLogWaitingLine, "info");
    return;
  }
  for (const LogLine& line : history.lines()) append(line.entry, line.level);
}

void LogWindow::append(const std::string& entry, const std::string& level) {
  QTextCharFormat format;
  format.setForeground(color_of(level));
  format.setProperty(kTagProperty, QString::fromStdString(level));
  // Read-only bars just the user's edits; a cursor on the document can still write, and the box's
  // own cursor is not used for it.
  QTextCursor cursor(log_box_->document());
  cursor.movePosition(QTextCursor::End);
  QString text = QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
  // Only "\n" breaks a line; a carriage return would too in the document.
  text.remove(QLatin1Char('\r'));
  cursor.insertText(text, format);
  // The new empty block gets the format too, so tag_at at the very end of the text, where there is
  // no fragment, still finds the last level.
  cursor.insertBlock(QTextBlockFormat(), format);
  log_box_->verticalScrollBar()->setValue(log_box_->verticalScrollBar()->maximum());
}

std::string LogWindow::tag_at(int position) const {
  const QTextBlock block = log_box_->document()->findBlock(position);
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (fragment.contains(position))
      return fragment.charFormat().property(kTagProperty).toString().toStdString();
  }
  return block.charFormat().property(kTagProperty).toString().toStdString();
}

}  // namespace quorvel::gui
