#include <QImage>

#include "gui/gui_fixture.h"
#include "gui/screenshot_tour.h"

namespace quorvel::gui::testing {
namespace {

using ScreenshotTest = GuiTest;

TEST_F(ScreenshotTest, WritesTheMainWindowAndTheRunLog) {
  AgentGUI& window = make_window();
  EXPECT_EQ(run_screenshot_tour(window, dir_.path() / "shots"), 0);
  const QImage main_window(QString::fromStdString((dir_.path() / "shots" / "main_window.png").string()));
  const QImage log_window(QString::fromStdString((dir_.path() / "shots" / "log_window.png").string()));
  EXPECT_EQ(main_window.size(), window.size());
  EXPECT_EQ(log_window.size(), QSize(500, 400));
  // The run log is dark.
  EXPECT_EQ(log_window.pixelColor(2, 2), QColor("#2d2d2d"));
  // The approval card, the permissions window, the MCP paste window, a turn with its steps and each
  // kind of answer bubble are shot too.
  for (const char* name : {"approval_card.png", "permissions_window.png", "add_mcp_server.png",
                           "turn_parts.png", "bubble_one_line.png", "bubble_paragraph.png",
                           "bubble_markdown.png", "bubble_forty_lines.png", "new_messages.png"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(QImage(QString::fromStdString((dir_.path() / "shots" / name).string())).isNull());
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
