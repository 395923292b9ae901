#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quorvel::gui {

// The program's name, version and features over a close button.
class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AboutWindow(QWidget* parent);

  QString text() const;
  QPushButton* close_button() const { return close_button_; }

 private:
  QLabel* text_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace quorvel::gui
