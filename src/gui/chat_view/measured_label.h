#pragma once

#include <QLabel>
#include <memory>

#include "gui/theme.h"

namespace quorvel::gui {

// A label whose sizes come from the window's LabelSizes: measured once for every label that shows
// the same text in the same way, such as the "🔧 read_file" and "✅" of each tool step.
class MeasuredLabel : public QLabel {
 public:
  MeasuredLabel(const QString& text, std::shared_ptr<LabelSizes> sizes, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  LabelSizes::Sizes sizes() const;

  std::shared_ptr<LabelSizes> sizes_;
};

}  // namespace quorvel::gui
