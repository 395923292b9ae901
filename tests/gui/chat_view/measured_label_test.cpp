// Labels measured once for what they show: the sizes are those Qt gives a plain label showing the
// same, also after the text, the font or the margins change, and for labels sharing one table.

#include "gui/chat_view/measured_label.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <vector>

namespace quorvel::gui::testing {
namespace {

struct Look {
  QString text;
  bool selectable;
  int margin;
};

void set_look(QLabel& label, const Look& look, const QFont& font) {
  label.setText(look.text);
  label.setFont(font);
  label.setTextFormat(Qt::PlainText);
  label.setTextInteractionFlags(look.selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
  label.setContentsMargins(look.margin, 0, look.margin, 0);
}

void expect_sizes_of_plain_label(const QLabel& measured, const Look& look, const QFont& font) {
  QLabel plain;
  set_look(plain, look, font);
  EXPECT_EQ(measured.sizeHint(), plain.sizeHint()) << look.text.toStdString();
  EXPECT_EQ(measured.minimumSizeHint(), plain.minimumSizeHint()) << look.text.toStdString();
}

TEST(MeasuredLabelTest, EachLookIsMeasuredAsAPlainLabelShowingTheSameNeverFromAnEarlierOne) {
  const Fonts fonts;
  QFont large = fonts.chat;
  large.setPointSize(18);
  const std::vector<Look> looks = {
      {QStringLiteral("🔧 read_file · File Manager"), true, 0},
      {QStringLiteral("✅"), false, 0},
      {QStringLiteral("✅ 12.5 秒"), false, 0},
      {QStringLiteral("⏳ 运行中… 3 秒"), false, 0},
      {QStringLiteral("✅ 12.5 秒"), false, 6},
      {QStringLiteral("🔧 read_file · File Manager"), false, 0},
  };
  // One label taken through every look, and a fresh one for each, all in one table of sizes.
  MeasuredLabel changing(QString(), fonts.label_sizes);
  for (const QFont& font : {fonts.time, large}) {
    for (const Look& look : looks) {
      set_look(changing, look, font);
      expect_sizes_of_plain_label(changing, look, font);
      MeasuredLabel fresh(QString(), fonts.label_sizes);
      set_look(fresh, look, font);
      expect_sizes_of_plain_label(fresh, look, font);
    }
  }
  EXPECT_GT(MeasuredLabel(looks[2].text, fonts.label_sizes).sizeHint().width(),
            MeasuredLabel(looks[1].text, fonts.label_sizes).sizeHint().width());
}

}  // namespace
}  // namespace quorvel::gui::testing
