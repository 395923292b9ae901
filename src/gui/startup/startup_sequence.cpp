#include "gui/startup/startup_sequence.h"

#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "core/engine/service_profiles.h"
#include "gui/startup/first_run_dialog.h"
#include "gui/startup/login_window.h"

namespace quorvel::gui {

namespace {

void set_stays_on_top(QWidget& window, bool on_top) {
  // Through the native window, so that the toolkit does not hide and re-create it.
  if (QWindow* handle = window.windowHandle()) {
    handle->setFlag(Qt::WindowStaysOnTopHint, on_top);
  } else {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
  }
}

}  // namespace

std::optional<StartupSettings> run_startup_gates(StartupSettings settings,
                                                 const std::filesystem::path& config_file,
                                                 const std::shared_ptr<Dialogs>& dialogs,
                                                 const std::shared_ptr<KeyStore>& key_store) {
  if (!settings.login_password.empty() && !show_login_window(settings.login_password, dialogs))
    return std::nullopt;
  if (is_missing_key(settings.endpoint.api_key)) {
    ModelEndpoint saved = saved_endpoint(settings.endpoint, config_file);
    // A key saved earlier is enough: the main window reads config.json, then the keyring, over the
    // start-up values. So is a saved server on this machine, which takes no key.
    const KeySource source =
        needs_key_at(saved.api_url) ? take_missing_key_from(key_store.get(), saved) : KeySource::given;
    if (source == KeySource::keyring) {
      settings.endpoint.api_key = saved.api_key;
    } else if (source == KeySource::none) {
      std::optional<ModelEndpoint> entered = show_first_run_dialog(saved, config_file, dialogs, key_store);
      if (!entered) return std::nullopt;
      settings.endpoint = *std::move(entered);
    }
  }
  return settings;
}

void bring_to_front_once(QWidget& window) {
  window.show();
  set_stays_on_top(window, true);
  window.raise();
  window.activateWindow();
  QTimer::singleShot(0, &window, [&window] { set_stays_on_top(window, false); });
}

void report_startup_failure(Dialogs& dialogs, const QString& message) {
  dialogs.error(nullptr, QStringLiteral("错误"), QStringLiteral("程序启动失败:\n") + message);
}

}  // namespace quorvel::gui
