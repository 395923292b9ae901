// The settings window and config.json writing of the main window.

#include <QApplication>
#include <exception>

#include "core/config/app_config.h"
#include "gui/agent_gui.h"
#include "gui/settings/settings_window.h"

namespace quorvel::gui {

namespace {

constexpr const char* kErrorTitle = "错误";
constexpr const char* kSavedTitle = "成功";
constexpr const char* kSavedText = "配置已保存！";

// The reason already names the file.
QString save_failure_text(const std::string& reason) {
  return QStringLiteral("保存配置失败:\n") + QString::fromStdString(reason);
}

QWidget* topmost_over(QWidget* main_window) {
  QWidget* modal = QApplication::activeModalWidget();
  return modal != nullptr ? modal : main_window;
}

}  // namespace

void AgentGUI::_show_config() {
  auto* window = new SettingsWindow(
      endpoint_,
      [this](const ModelEndpoint& entered) {
        endpoint_ = entered;
        if (!_save_config()) return false;
        _rebuild_engine();
        dialogs_->information(topmost_over(this), QString::fromUtf8(kSavedTitle),
                              QString::fromUtf8(kSavedText));
        return true;
      },
      this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->open();
}

bool AgentGUI::_save_config() {
  try {
    save_config(config_file_, {endpoint_, custom_plugin_paths_});
    return true;
  } catch (const std::exception& error) {
    add_log("❌ 保存配置失败: " + std::string(error.what()), level::kError);
    dialogs_->error(topmost_over(this), QString::fromUtf8(kErrorTitle), save_failure_text(error.what()));
    return false;
  }
}

void AgentGUI::_rebuild_engine() {
  // A running turn holds its own reference to the old engine and its gate, and finishes with them.
  const bool had_conversation = shows_conversation();
  build_engine();
  if (had_conversation) show_new_conversation();
}

}  // namespace quorvel::gui
