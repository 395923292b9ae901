#include "gui/screenshot_tour.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <iostream>
#include <system_error>

#include "gui/agent_gui.h"
#include "gui/log_window.h"

namespace quorvel::gui {

namespace {

constexpr const char* kSampleQuestion = "帮我写一个 Python 函数，计算列表里所有偶数的和";

constexpr const char* kSampleAnswer =
    "## 偶数求和\n"
    "下面是一个简单的实现，用到了 `sum` 和生成器表达式：\n"
    "```python\n"
    "def sum_even(numbers):\n"
    "    return sum(n for n in numbers if n % 2 == 0)\n"
    "```\n"
    "- 时间复杂度 **O(n)**\n"
    "- 空列表返回 0\n"
    "1. 这是 *斜体* 与 **粗体** 的示例";

void settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget& widget, const std::filesystem::path& file) {
  const bool saved = widget.grab().save(QString::fromStdString(file.string()), "PNG");
  if (saved) {
    std::cout << file.string() << std::endl;
  } else {
    std::cerr << "无法写入截图: " << file.string() << std::endl;
  }
  return saved;
}

}  // namespace

int run_screenshot_tour(AgentGUI& window, const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  window.show();
  window.append_chat(kUserRole, kSampleQuestion);
  window.append_chat(kAgentRole, kSampleAnswer);
  window.append_chat(kUserRole, "谢谢！再写一个 **测试** 吧");
  window.append_thinking();
  window.add_log("🚀 截图模式已启动", "INFO");
  window.add_log("✅ 插件加载完成", "SUCCESS");
  window.add_log("⚠️ 这是一条警告", "WARNING");
  window.add_log("❌ 这是一条错误", "ERROR");
  window.add_log("🧠 思考中...", "THOUGHT");
  window.add_log("🔧 执行工具: read_file", "ACTION");
  settle(300);
  bool saved = save(window, directory / "main_window.png");

  window._toggle_log_window();
  settle(300);
  saved = save(*window.log_window(), directory / "log_window.png") && saved;
  window._toggle_log_window();
  return saved ? 0 : 1;
}

}  // namespace quorvel::gui
