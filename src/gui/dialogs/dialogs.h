#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace quorvel::gui {

// The message boxes and file dialogs the windows open. Behind an interface so that tests can answer
// them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // A modal yes/no question; true for "yes". Events keep being processed while it is open.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // A modal OK/Cancel question; true for OK.
  virtual bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
  // A modal question answered with one of `buttons` (in their order; the last one is what Esc and
  // closing the box mean); the index of the button chosen.
  virtual int ask_choice(QWidget* parent, const QString& title, const QString& text,
                         const QStringList& buttons) = 0;
  // A file-open dialog offering `filters` ("Python文件 (*.py)", …) in order; empty when cancelled.
  virtual QString open_file(QWidget* parent, const QString& title, const QStringList& filters) = 0;
  // A file-open dialog that takes several files at once; empty when cancelled.
  virtual QStringList open_files(QWidget* parent, const QString& title) = 0;
  // A file-save dialog proposing `suggested_name`; empty when cancelled.
  virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                            const QStringList& filters) = 0;
  // A one-line text input starting from `text`; nothing when cancelled.
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text) = 0;
};

// Real message boxes and the toolkit's file dialog.
class MessageBoxDialogs : public Dialogs {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) override;
  int ask_choice(QWidget* parent, const QString& title, const QString& text,
                 const QStringList& buttons) override;
  QString open_file(QWidget* parent, const QString& title, const QStringList& filters) override;
  QStringList open_files(QWidget* parent, const QString& title) override;
  QString save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                    const QStringList& filters) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                  const QString& text) override;
};

}  // namespace quorvel::gui
