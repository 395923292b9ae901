// The chat's column of row groups: widgets stacked from the top at their heights, the full width,
// following a change of height, an insertion at the top, a removal and a text that wraps.

#include "gui/chat_view/stacked_column.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <vector>

namespace quorvel::gui::testing {
namespace {

QWidget* block(int height) {
  auto* widget = new QWidget;
  widget->setFixedHeight(height);
  return widget;
}

void settle(QWidget& host) {
  QApplication::processEvents();
  host.layout()->activate();
}

std::vector<QRect> places(const std::vector<QWidget*>& widgets) {
  std::vector<QRect> rects;
  for (const QWidget* widget : widgets) rects.push_back(widget->geometry());
  return rects;
}

TEST(StackedColumnTest, StacksFollowsChangesAndLeavesTheRestEmpty) {
  const auto host = std::make_unique<QWidget>();
  auto* column = new StackedColumn(host.get());
  QWidget* a = block(30);
  QWidget* b = block(40);
  QWidget* c = block(50);
  column->insert_widget(0, a);
  column->insert_widget(1, c);
  column->insert_widget(1, b);
  host->resize(200, 400);
  host->show();
  settle(*host);
  EXPECT_EQ(places({a, b, c}),
            (std::vector<QRect>{QRect(0, 0, 200, 30), QRect(0, 30, 200, 40), QRect(0, 70, 200, 50)}));
  EXPECT_EQ(column->sizeHint().height(), 120);
  EXPECT_EQ(column->minimumSize().height(), 120);

  // The middle one grows: the one below moves down, the one above stays.
  b->setFixedHeight(65);
  settle(*host);
  EXPECT_EQ(places({a, b, c}),
            (std::vector<QRect>{QRect(0, 0, 200, 30), QRect(0, 30, 200, 65), QRect(0, 95, 200, 50)}));

  // Earlier content goes in at the top and pushes everything down; a removed one leaves no gap.
  QWidget* top = block(10);
  column->insert_widget(0, top);
  delete b;
  settle(*host);
  EXPECT_EQ(places({top, a, c}),
            (std::vector<QRect>{QRect(0, 0, 200, 10), QRect(0, 10, 200, 30), QRect(0, 40, 200, 50)}));

  // The column narrows: every widget takes the new width.
  host->resize(150, 400);
  settle(*host);
  EXPECT_EQ(places({top, a, c}),
            (std::vector<QRect>{QRect(0, 0, 150, 10), QRect(0, 10, 150, 30), QRect(0, 40, 150, 50)}));
}

TEST(StackedColumnTest, AWrappingTextIsAsTallAsItsLinesAtTheColumnsWidth) {
  const auto host = std::make_unique<QWidget>();
  auto* column = new StackedColumn(host.get());
  auto* text =
      new QLabel(QStringLiteral("这是一段很长的文字，它在窄的栏里会折成好几行，在宽的栏里只占一行。"));
  text->setWordWrap(true);
  QWidget* below = block(20);
  column->insert_widget(0, text);
  column->insert_widget(1, below);
  host->resize(120, 600);
  host->show();
  settle(*host);
  ASSERT_TRUE(column->hasHeightForWidth());
  const int narrow = text->heightForWidth(120);
  EXPECT_GT(narrow, text->heightForWidth(1000));
  EXPECT_EQ(text->geometry(), QRect(0, 0, 120, narrow));
  EXPECT_EQ(below->geometry(), QRect(0, narrow, 120, 20));
  EXPECT_EQ(column->heightForWidth(120), narrow + 20);
}

}  // namespace
}  // namespace quorvel::gui::testing
