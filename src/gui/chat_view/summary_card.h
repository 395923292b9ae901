#pragma once

#include <QFrame>
#include <string>

#include "gui/theme.h"

class QLabel;

namespace quorvel::gui {

// A summary of the earlier conversation that the model wrote and that is sent in place of those
// messages: quieter than an answer, with a heading that says what it stands for.
class SummaryCard : public QFrame {
  Q_OBJECT

 public:
  SummaryCard(const Fonts& fonts, const std::string& heading, const std::string& summary,
              QWidget* parent = nullptr);

  QLabel* heading() const { return heading_; }
  QLabel* text() const { return text_; }

 private:
  QLabel* heading_;
  QLabel* text_;
};

}  // namespace quorvel::gui
