// The settings window, config.json and model_options.json of the main window.

#include <QApplication>
#include <QPushButton>
#include <exception>
#include <utility>

#include "core/config/app_config.h"
#include "core/config/key_store.h"
#include "core/config/model_options.h"
#include "gui/agent_gui.h"
#include "gui/settings/endpoint_entries.h"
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
      settings_.endpoint,
      [this](const ModelEndpoint& entered, bool key_in_keyring) {
        settings_.endpoint = entered;
        if (!save_config_placing_key(key_in_keyring)) return false;
        _rebuild_engine();
        dialogs_->information(topmost_over(this), QString::fromUtf8(kSavedTitle),
                              QString::fromUtf8(kSavedText));
        return true;
      },
      this, model_catalog_, KeyringChoice{key_store_ != nullptr, key_in_keyring_});
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->open();
}

bool AgentGUI::_save_config() {
  return save_config_placing_key(key_in_keyring_);
}

bool AgentGUI::save_config_placing_key(bool in_keyring) {
  try {
    const KeySaved saved =
        save_config_with_key(settings_.config_file, {settings_.endpoint, settings_.custom_plugin_paths},
                             key_store_.get(), {in_keyring, key_in_keyring_});
    key_in_keyring_ = saved.in_keyring;
    if (!saved.keyring_problem.empty()) {
      add_log("⚠️ 无法保存到系统钥匙串: " + saved.keyring_problem, level::kWarning);
      dialogs_->warning(topmost_over(this), QStringLiteral("警告"),
                        keyring_refusal_text(saved.keyring_problem));
    }
    return true;
  } catch (const std::exception& error) {
    add_log("❌ 保存配置失败: " + std::string(error.what()), level::kError);
    dialogs_->error(topmost_over(this), QString::fromUtf8(kErrorTitle), save_failure_text(error.what()));
    return false;
  }
}

bool AgentGUI::commit_plugin_paths(std::vector<std::string> paths) {
  std::vector<std::string> previous = std::exchange(settings_.custom_plugin_paths, std::move(paths));
  if (_save_config()) return true;
  settings_.custom_plugin_paths = std::move(previous);
  return false;
}

void AgentGUI::_rebuild_engine() {
  // A running turn holds its own reference to the old engine and its gate, and finishes with them.
  const bool had_conversation = shows_conversation();
  start_engine_build();
  if (had_conversation) show_new_conversation();
}

std::filesystem::path AgentGUI::model_options_file() const {
  return model_options_file_beside(settings_.config_file);
}

void AgentGUI::set_deep_thinking(bool on) {
  const ThinkingMode mode = on ? ThinkingMode::on : ThinkingMode::off;
  settings_.model_options.thinking = mode;
  // A loading engine takes the switch when it is there.
  if (engine()) {
    ModelOptions running = engine()->model_options();
    running.thinking = mode;
    engine()->set_model_options(std::move(running));
  }
  add_log(on ? "💭 深度思考已开启" : "💭 深度思考已关闭");
  think_btn_->setToolTip(QString::fromUtf8(kThinkTip));

  // Read again before writing: the terminal program may have changed the file's other members since
  // the start, and a file that cannot be read is not replaced by one that forgets what it held.
  LoadedModelOptions on_disk = load_model_options(model_options_file());
  std::string failure = on_disk.problem;
  if (failure.empty()) {
    on_disk.options.thinking = mode;
    try {
      save_model_options(model_options_file(), on_disk.options);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (failure.empty()) return;
  add_log("❌ 保存深度思考设置失败: " + failure, level::kError);
  dialogs_->error(
      topmost_over(this), QString::fromUtf8(kErrorTitle),
      QStringLiteral("保存深度思考设置失败:\n%1\n本次运行中仍然有效。").arg(QString::fromStdString(failure)));
}

}  // namespace quorvel::gui
