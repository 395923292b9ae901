#pragma once

#include <QString>

class QWidget;

namespace quorvel::gui {

// The message boxes the windows open. Behind an interface so that tests can answer them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // A modal yes/no question; true for "yes". Events keep being processed while it is open.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Real message boxes.
class MessageBoxDialogs : public Dialogs {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace quorvel::gui
