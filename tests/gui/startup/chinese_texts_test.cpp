// Qt's own texts in Chinese: the standard buttons of message boxes and the context menu of text fields.

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "gui/gui_fixture.h"
#include "gui/startup/qt_chinese_texts.h"

namespace quorvel::gui::testing {
namespace {

// The entries' names, without the shortcuts the menu shows beside them.
QStringList entry_names(QMenu& menu) {
  QStringList names;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) names << action->text().section(QLatin1Char('\t'), 0, 0);
  return names;
}

TEST(QtChineseTexts, StandardButtonsAndTextFieldMenusReadChineseWhileLoaded) {
  {
    const QtChineseTexts chinese;
    ASSERT_TRUE(chinese.loaded()) << chinese.problem().toStdString();
    EXPECT_TRUE(chinese.problem().isEmpty());
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "是(&Y)");
    EXPECT_EQ(box.button(QMessageBox::No)->text(), "否(&N)");
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "确定");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "取消");

    QLineEdit field(QStringLiteral("文字"));
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    EXPECT_EQ(entry_names(*menu),
              QStringList({"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除", "全选"}));
  }
  // Gone with the object, as a test's own window expects.
  QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Yes);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Yes");
}

}  // namespace
}  // namespace quorvel::gui::testing
