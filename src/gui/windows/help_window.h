#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace quorvel::gui {

// The usage notes: a read-only text over a close button.
class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HelpWindow(QWidget* parent);

  QString text() const;
  QPushButton* close_button() const { return close_button_; }

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace quorvel::gui
