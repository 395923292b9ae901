#include "gui/dialogs/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace quorvel::gui {

void MessageBoxDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void MessageBoxDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void MessageBoxDialogs::error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

bool MessageBoxDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  // No is the default button, so Enter on an untouched box declines; every result but Yes counts
  // as no.
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

bool MessageBoxDialogs::ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Ok;
}

int MessageBoxDialogs::ask_choice(QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& buttons) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  std::vector<QPushButton*> added;
  for (qsizetype i = 0; i < buttons.size(); ++i) {
    const bool last = i + 1 == buttons.size();
    added.push_back(box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  }
  if (!added.empty()) box.setEscapeButton(added.back());
  box.exec();
  for (std::size_t i = 0; i < added.size(); ++i) {
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  }
  return static_cast<int>(buttons.size()) - 1;
}

QString MessageBoxDialogs::open_file(QWidget* parent, const QString& title, const QStringList& filters) {
  // Qt expects one string with ";;" between the filters: "A (*.a)" and "B (*.b)" become "A
  // (*.a);;B (*.b)".
  return QFileDialog::getOpenFileName(parent, title, QString(), filters.join(QStringLiteral(";;")));
}

QStringList MessageBoxDialogs::open_files(QWidget* parent, const QString& title) {
  return QFileDialog::getOpenFileNames(parent, title, QString(), QStringLiteral("所有文件 (*)"));
}

QString MessageBoxDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                                     const QStringList& filters) {
  return QFileDialog::getSaveFileName(parent, title, suggested_name, filters.join(QStringLiteral(";;")));
}

std::optional<QString> MessageBoxDialogs::ask_text(QWidget* parent, const QString& title,
                                                   const QString& label, const QString& text) {
  bool accepted = false;
  QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &accepted);
  // The flag tells a cancelled dialog from an accepted empty text, which is returned as an empty
  // string.
  if (!accepted) return std::nullopt;
  return answer;
}

}  // namespace quorvel::gui
