#pragma once

#include <QLayout>
#include <QRect>
#include <QSize>
#include <vector>

namespace quorvel::gui {

// Widgets stacked from the top at their preferred heights, as wide as the column, the space below
// them left empty. Only widgets whose place changed are moved or resized: a long chat holds many of
// them, and a streamed piece changes the last one only.
class StackedColumn : public QLayout {
 public:
  explicit StackedColumn(QWidget* parent);
  ~StackedColumn() override;
  StackedColumn(const StackedColumn&) = delete;
  StackedColumn& operator=(const StackedColumn&) = delete;

  void insert_widget(int index, QWidget* widget);

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  struct Totals {
    QSize hint{0, 0};
    QSize minimum{0, 0};
    bool height_for_width = false;
  };
  const Totals& totals() const;
  int item_height(QLayoutItem* item, int width, bool preferred) const;

  std::vector<QLayoutItem*> items_;
  // Where each item was last put; an empty rectangle until it is placed.
  std::vector<QRect> placed_;
  mutable Totals totals_;
  mutable bool totals_known_ = false;
  mutable int hfw_width_ = -1;
  mutable int hfw_height_ = 0;
};

}  // namespace quorvel::gui
