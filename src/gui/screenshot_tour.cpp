#include "gui/screenshot_tour.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QPixmap>
#include <QString>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/config/app_config.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/log_window.h"
#include "gui/settings/permissions_window.h"
#include "gui/settings/settings_window.h"
#include "gui/startup/first_run_dialog.h"
#include "gui/startup/login_window.h"
#include "gui/windows/about_window.h"
#include "gui/windows/donation_window.h"
#include "gui/windows/help_window.h"
#include "gui/windows/mcp_section.h"
#include "gui/windows/plugin_manager_window.h"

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

constexpr const char* kOneLineAnswer = "好的，已经完成。";

constexpr const char* kParagraphAnswer =
    "这是一段很长的回答，没有任何换行，用来检查气泡是否会随着窗口宽度自动换行并且完整显示每一行文字，"
    "而不是只显示最后一行或者需要在气泡里面滚动才能看到开头的内容。Lorem ipsum dolor sit amet, "
    "consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.";

constexpr const char* kRichAnswer =
    "### 对比结果\n"
    "| 语言 | 速度 | 说明 |\n"
    "|:---|:---:|---:|\n"
    "| **C++** | 快 | 需要编译 |\n"
    "| Python | 中 | `pip install` 即可 |\n"
    "| Go | 快 | *静态链接* |\n"
    "\n"
    "> 提示：数据来自 [官方文档](https://example.com/docs)，仅供参考。\n"
    ">\n"
    "> > 嵌套引用里的 **粗体** 和 `代码`\n"
    "\n"
    "---\n"
    "\n"
    "- 第一层 **要点**\n"
    "  - 第二层带 `inline code`\n"
    "    1. 第三层 *编号*\n"
    "- [x] 已完成的任务\n"
    "- [ ] 未完成的任务\n"
    "\n"
    "```bash\n"
    "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCH=ON "
    "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache && cmake --build build -j4\n"
    "ctest --test-dir build\n"
    "```";

std::string forty_lines() {
  std::string text = "# 四十行的回答\n";
  for (int i = 1; i < 40; ++i) text += "第 " + std::to_string(i) + " 行：内容\n";
  return text + "最后一行";
}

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

// Opens a window of the main window through `open`, saves it once painted, and closes it.
template <typename Window>
bool shoot_child(AgentGUI& window, const std::function<void()>& open, const std::filesystem::path& file) {
  open();
  settle(300);
  Window* opened = window.findChild<Window*>();
  if (opened == nullptr) {
    std::cerr << "窗口未打开: " << file.string() << std::endl;
    return false;
  }
  const bool saved = save(*opened, file);
  opened->close();
  delete opened;
  return saved;
}

bool shoot_start_up_windows(const std::filesystem::path& directory) {
  // Shown, never run: nothing is asked and no answer is needed.
  const auto dialogs = std::make_shared<MessageBoxDialogs>();
  LoginWindow login("", dialogs);
  login.open_centred();
  settle(300);
  bool saved = save(login, directory / "login_window.png");
  login.hide();  // closing would ask whether to quit

  FirstRunDialog first_run(ModelEndpoint{}, dialogs);
  first_run.open_centred();
  settle(300);
  saved = save(first_run, directory / "first_run_dialog.png") && saved;
  first_run.hide();
  return saved;
}

bool shoot_menu_windows(AgentGUI& window, const std::filesystem::path& directory) {
  bool saved = shoot_child<SettingsWindow>(
      window, [&] { window._show_config(); }, directory / "settings_window.png");

  // Sample paths for the listing and the remove window; nothing is written to config.json.
  const std::vector<std::string> own_paths = window.custom_plugin_paths();
  window.set_custom_plugin_paths({"/home/user/plugins/weather_plugin.py", "/home/user/plugins/todo"});
  window._show_plugin_manager();
  settle(300);
  if (auto* manager = window.findChild<PluginManagerWindow*>()) {
    saved = save(*manager, directory / "plugin_manager.png") && saved;
    manager->mcp_section()->add_server();
    settle(300);
    if (AddMcpServerWindow* add = manager->mcp_section()->add_window()) {
      saved = save(*add, directory / "add_mcp_server.png") && saved;
    } else {
      saved = false;
    }
    manager->remove_plugin();
    settle(300);
    if (RemovePluginWindow* remove = manager->remove_window()) {
      saved = save(*remove, directory / "remove_plugin.png") && saved;
    } else {
      saved = false;
    }
    delete manager;
  } else {
    saved = false;
  }
  window.set_custom_plugin_paths(own_paths);

  saved = shoot_child<HelpWindow>(
              window, [&] { window._show_help(); }, directory / "help_window.png") &&
          saved;
  saved = shoot_child<AboutWindow>(
              window, [&] { window._show_about(); }, directory / "about_window.png") &&
          saved;
  saved = shoot_child<DonationWindow>(
              window, [&] { window._show_donate(); }, directory / "donation_window.png") &&
          saved;
  saved = shoot_child<PermissionsWindow>(
              window, [&] { window._show_permissions(); }, directory / "permissions_window.png") &&
          saved;
  return saved;
}

// Each kind of answer bubble alone, and the chat when the user has scrolled up while an answer streams.
bool shoot_bubble_kinds(AgentGUI& window, const std::filesystem::path& directory) {
  const std::pair<const char*, std::string> kinds[] = {
      {"bubble_one_line.png", kOneLineAnswer},
      {"bubble_paragraph.png", kParagraphAnswer},
      {"bubble_markdown.png", kRichAnswer},
      {"bubble_forty_lines.png", forty_lines()},
  };
  bool saved = true;
  for (const auto& [file, text] : kinds) {
    window.append_chat(kAgentRole, text);
    settle(200);
    saved = save(*window.chat_area()->rows().back(), directory / file) && saved;
  }
  // The pointer over an answer shows its "复制".
  if (auto* bubble = qobject_cast<TextBubble*>(window.chat_area()->rows().back()->content())) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), bubble->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(bubble, &enter);
    settle(100);
    saved = save(*window.chat_area()->rows().back(), directory / "bubble_copy_button.png") && saved;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bubble, &leave);
  }
  saved = save(window, directory / "main_window_markdown.png") && saved;

  // Scrolled up: the stream goes on below, and "↓ 新消息" offers the way back.
  window.chat_area()->scroll_units(-30);
  window.bubbles().stream_into_current("\n还有新的内容");
  settle(200);
  saved = save(window, directory / "new_messages.png") && saved;
  window.chat_area()->scroll_to_bottom();
  return saved;
}

// A question about a sample call, answered by nobody: the card is only shown.
bool shoot_approval_card(AgentGUI& window, const std::filesystem::path& directory) {
  const ApprovalRequest request{"execute_shell", "Code Executor",
                                Json{{"command", "rm -rf ./build && make -j4"}, {"timeout", 60}}};
  ApprovalCard* card =
      window.bubbles().add_approval_card(request, [](ApprovalDecision decision) { return decision; });
  settle(300);
  return save(*card, directory / "approval_card.png");
}

// A turn that thought, ran two tools (one failed) and was cut at the length limit, as it ends.
bool shoot_turn_parts(AgentGUI& window, const std::filesystem::path& directory) {
  ChatBubbles& bubbles = window.bubbles();
  const auto start = ChatBubbles::Clock::now();
  bubbles.stream_reasoning("用户想知道笔记里有哪些待办。先读文件，再按日期整理。", start,
                           start + std::chrono::seconds(7));
  bubbles.start_tool_step({"c1", "read_file", "File Manager", Json{{"file_name", "notes.md"}}});
  bubbles.finish_tool_step({"c1", true, "- [ ] 周一 交周报\n- [ ] 周三 体检", std::chrono::milliseconds(42)});
  bubbles.start_tool_step({"c2", "get_weather", "", Json{{"city", "北京"}}});
  bubbles.finish_tool_step({"c2", false, "❌ 未找到工具: get_weather", std::chrono::milliseconds(3)});
  bubbles.stream_into_current("笔记里有两项待办：\n- 周一 交周报\n- 周三 体检");
  bubbles.add_notice("⚠️ 回答已达到长度上限，被截断");
  bubbles.finish_current(std::nullopt);
  bubbles.forget_current();
  settle(300);
  return save(window, directory / "turn_parts.png");
}

}  // namespace

int run_screenshot_tour(AgentGUI& window, const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  window.show();
  // The windows that list the plugins show them once they are loaded.
  while (window.plugins_loading()) QApplication::processEvents(QEventLoop::AllEvents, 20);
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
  saved = save(*window.run_log().window(), directory / "log_window.png") && saved;
  window._toggle_log_window();

  saved = shoot_bubble_kinds(window, directory) && saved;
  saved = shoot_start_up_windows(directory) && saved;
  saved = shoot_menu_windows(window, directory) && saved;
  saved = shoot_approval_card(window, directory) && saved;
  saved = shoot_turn_parts(window, directory) && saved;
  return saved ? 0 : 1;
}

}  // namespace quorvel::gui
