// The help, About and donation windows on real widgets, the donation images from real files.

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <functional>

#include "gui/gui_fixture.h"
#include "gui/windows/about_window.h"
#include "gui/windows/donation_window.h"
#include "gui/windows/help_window.h"

namespace quorvel::gui::testing {
namespace {

namespace fs = std::filesystem;

using InfoWindowTest = GuiTest;

template <typename Window>
QList<Window*> open_windows(AgentGUI& main) {
  process_pending();
  return main.findChildren<Window*>();
}

struct TextWindowCase {
  const char* title;
  std::function<void(AgentGUI&)> open;
  std::function<QString(AgentGUI&)> last_text;
  QString first_line;
  QString last_line;
  QSize size;
};

TEST_F(InfoWindowTest, HelpAndAboutShowTheirTrimmedTextsAndEachOpeningIsANewWindow) {
  const TextWindowCase cases[] = {
      {"使用说明",
       [](AgentGUI& w) { w._show_help(); },
       [](AgentGUI& w) { return open_windows<HelpWindow>(w).back()->text(); },
       "AI Agent 使用说明",
       "• 在\"设置\"中可以配置 API Key 和模型",
       {600, 500}},
      {"关于",
       [](AgentGUI& w) { w._show_about(); },
       [](AgentGUI& w) { return open_windows<AboutWindow>(w).back()->text(); },
       "AI Agent",
       "• 定时任务",
       {400, 300}},
  };
  AgentGUI& main = make_window();
  for (const TextWindowCase& c : cases) {
    SCOPED_TRACE(c.title);
    c.open(main);
    c.open(main);
    const QString text = c.last_text(main);
    const QStringList lines = text.split(u'\n');
    EXPECT_EQ(lines.front(), c.first_line);
    EXPECT_EQ(lines.back(), c.last_line);
  }
  const auto helps = open_windows<HelpWindow>(main);
  const auto abouts = open_windows<AboutWindow>(main);
  ASSERT_EQ(helps.size(), 2);
  ASSERT_EQ(abouts.size(), 2);
  QWidget* windows[] = {helps.front(), abouts.front()};
  const QPushButton* buttons[] = {helps.front()->close_button(), abouts.front()->close_button()};
  for (std::size_t i = 0; i < 2; ++i) {
    const QRect button_area(buttons[i]->mapTo(windows[i], QPoint(0, 0)), buttons[i]->size());
    EXPECT_TRUE(windows[i]->rect().contains(button_area));
    EXPECT_EQ(windows[i]->windowTitle(), cases[i].title);
    // At least the stated size, and tall enough that nothing is cut off.
    EXPECT_EQ(windows[i]->width(), cases[i].size.width());
    EXPECT_GE(windows[i]->height(), cases[i].size.height());
    EXPECT_TRUE(windows[i]->isWindow());
    EXPECT_FALSE(windows[i]->isModal());
  }

  QPointer<HelpWindow> help = helps.front();
  help->close_button()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(help.isNull());
  EXPECT_EQ(open_windows<HelpWindow>(main).size(), 1);
}

class DonationWindowTest : public ::testing::Test {
 protected:
  void write_image(const char* name, QSize size) const {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    ASSERT_TRUE(image.save(QString::fromStdString((dir_.path() / name).string()), "JPEG"));
  }

  quorvel::testing::TempDir dir_;
};

struct ScaleCase {
  QSize original;
  QSize shown;
};

TEST_F(DonationWindowTest, ImagesAreShownWithTheLongerSideAt250) {
  const ScaleCase cases[] = {
      {{500, 800}, {156, 250}}, {{800, 500}, {250, 156}}, {{300, 300}, {250, 250}}, {{100, 60}, {250, 150}}};
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.original.width());
    write_image("zfb.jpg", c.original);
    write_image("wx.jpg", c.original.transposed());
    const DonationWindow window(nullptr, dir_.path());
    EXPECT_EQ(window.alipay_place()->pixmap().size(), c.shown);
    EXPECT_EQ(window.wechat_place()->pixmap().size(), c.shown.transposed());
  }
}

TEST_F(DonationWindowTest, EachColumnShowsItsOwnFailure) {
  write_image("zfb.jpg", {400, 400});
  const DonationWindow missing_wechat(nullptr, dir_.path());
  EXPECT_EQ(missing_wechat.wechat_place()->text(), "图片未找到");
  EXPECT_TRUE(missing_wechat.wechat_place()->pixmap().isNull());
  EXPECT_EQ(missing_wechat.alipay_place()->pixmap().size(), QSize(250, 250));

  dir_.write("zfb.jpg", "这不是一张图片");
  write_image("wx.jpg", {400, 400});
  const DonationWindow corrupt_alipay(nullptr, dir_.path());
  const QString failure = corrupt_alipay.alipay_place()->text();
  EXPECT_TRUE(failure.startsWith("加载图片失败: ")) << failure.toStdString();
  EXPECT_GT(failure.size(), QStringLiteral("加载图片失败: ").size());
  EXPECT_EQ(corrupt_alipay.wechat_place()->pixmap().size(), QSize(250, 250));
}

TEST_F(InfoWindowTest, TheShippedQrImagesAreShown) {
  AgentGUI& main = make_window();
  main._show_donate();
  const auto windows = open_windows<DonationWindow>(main);
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windows.front()->windowTitle(), "捐赠支持");
  for (const QLabel* place : {windows.front()->alipay_place(), windows.front()->wechat_place()}) {
    const QSize shown = place->pixmap().size();
    EXPECT_EQ(std::max(shown.width(), shown.height()), kQrImageSide) << place->text().toStdString();
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
