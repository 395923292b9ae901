#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/config/app_config.h"
#include "core/config/key_store.h"
#include "gui/dialogs/dialogs.h"

class QWidget;

namespace quorvel::gui {

// Logged at WARNING when the deployment gives no password, so that the open gate is on record.
inline constexpr const char* kNoPasswordWarning =
    "⚠️ 未设置登录密码 (QUORVEL_LOGIN_PASSWORD)，已跳过登录验证";

// The stages before the main window: the access gate (skipped when no password is set) and, when
// neither the start-up settings nor `config_file` nor the keyring (when there is one) hold a key, the
// first-run dialog, which shows the saved URL and model and saves what is typed. The settings to build
// the main window with, or nothing when the user did not get through (the program then ends quietly).
std::optional<StartupSettings> run_startup_gates(StartupSettings settings,
                                                 const std::filesystem::path& config_file,
                                                 const std::shared_ptr<Dialogs>& dialogs,
                                                 const std::shared_ptr<KeyStore>& key_store = nullptr);

// Brings the main window to the front once: on top of every window until the event loop is first
// idle, then an ordinary window again.
void bring_to_front_once(QWidget& window);

// The fatal start-up error box.
void report_startup_failure(Dialogs& dialogs, const QString& message);

}  // namespace quorvel::gui
