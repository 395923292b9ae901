// quorvel: the desktop program. Start-up settings come from the environment (QUORVEL_API_KEY,
// QUORVEL_API_URL, QUORVEL_MODEL, QUORVEL_LOGIN_PASSWORD); config.json is laid over them.
//   quorvel                    the access gate, the first-run dialog when neither the environment nor
//                              config.json holds a key, the chat window
//   quorvel --screenshot DIR   writes PNGs of the main window and the run log into DIR, then exits;
//                              refused while a login password is set, since it passes no gate
// Arguments it does not know are ignored, with a line in the run log and on stderr.

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/app_config.h"
#include "core/history/conversation_recorder.h"
#include "core/history/history_location.h"
#include "core/platform/secret_environment.h"
#include "core/platform/user_directories.h"
#include "core/util/exit_joined_threads.h"
#include "core/version.h"
#include "gui/agent_gui.h"
#include "gui/screenshot_tour.h"
#include "gui/startup/qt_chinese_texts.h"
#include "gui/startup/single_instance.h"
#include "gui/startup/startup_sequence.h"
#include "keyring/system_keyring.h"
#include "pyhost/python_host.h"

namespace {

struct Options {
  std::optional<std::filesystem::path> screenshot_dir;
  // What the program does not know (a launcher's "%U", say) is left alone and logged.
  std::vector<std::string> ignored;
  bool valid = true;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--screenshot") {
      if (i + 1 == argc) {
        options.valid = false;
      } else {
        options.screenshot_dir = argv[++i];
      }
    } else {
      options.ignored.push_back(argument);
    }
  }
  return options;
}

// In the run log, and on stderr for whoever started the program from a terminal.
void log_ignored_arguments(quorvel::gui::AgentGUI& window, const std::vector<std::string>& ignored) {
  for (const std::string& argument : ignored) {
    const std::string line = "⚠️ 忽略未知的命令行参数: " + argument;
    std::cerr << line << std::endl;
    window.add_log(line, quorvel::level::kWarning);
  }
}

// The one place where the program decides where its plugins come from.
quorvel::PluginEnvironment plugin_environment() {
  return quorvel::PluginEnvironment::standard(quorvel::python_plugin_file_loader());
}

// Every engine the window builds records a conversation of its own into `store` (none: nothing is
// kept), which the history window lists and opens; a failed write is said on stderr (the window may be gone
// by the time a turn's worker writes).
quorvel::gui::AgentGuiOptions window_options(std::shared_ptr<quorvel::gui::Dialogs> dialogs,
                                             std::shared_ptr<quorvel::history::HistoryStore> store,
                                             std::shared_ptr<quorvel::KeyStore> key_store) {
  quorvel::gui::AgentGuiOptions options;
  options.key_store = std::move(key_store);
  options.engine.plugin_environment = plugin_environment();
  options.history = store;
  if (store) {
    options.engine.make_history_recorder = [store = std::move(store)](const std::string& model) {
      return std::make_shared<quorvel::history::ConversationRecorder>(
          store, model,
          [](const std::string& message, const std::string&) { std::cerr << message << std::endl; });
    };
  }
  options.dialogs = std::move(dialogs);
  return options;
}

// A store that cannot be used, or a damaged file moved aside, is said once in the run log and on stderr.
void report_history_state(quorvel::gui::AgentGUI& window, const quorvel::history::HistoryStore& store) {
  std::string line;
  if (!store.available()) {
    line = "⚠️ 会话历史不可用，本次不保存会话: " + store.unavailable_reason();
  } else if (store.moved_aside()) {
    line = "⚠️ 历史记录文件已损坏，已移到 " + store.moved_aside()->string() +
           "，并新建了历史记录";
  }
  if (line.empty()) return;
  std::cerr << line << std::endl;
  window.add_log(line, quorvel::level::kWarning);
}

constexpr const char* kScreenshotNeedsNoPassword =
    "已设置登录密码 (QUORVEL_LOGIN_PASSWORD)：截图模式没有登录验证，不能在设置了密码时运行";

constexpr const char* kHandedOver = "Quorvel 已在运行，已切换到它的窗口";

// The running program of the same settings and history, asked by a later start, shows what it has
// in front: the open dialog of the start-up gates, else the main window (also when minimised).
void show_in_front(QWidget* main_window) {
  QWidget* shown = QApplication::activeModalWidget();
  if (shown == nullptr) shown = main_window;
  if (shown == nullptr) return;
  shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
  quorvel::gui::bring_to_front_once(*shown);
}

// How long quitting waits for a running turn to end after aborting it.
constexpr std::chrono::seconds kQuitGrace{2};

int run_main_window(quorvel::gui::AgentGUI& window) {
  quorvel::gui::bring_to_front_once(window);
  const int status = QApplication::exec();
  if (!window.conversation().end_running_turns(kQuitGrace)) {
    // A tool does not stop on abort (a running program, a page load, a Python call): its worker
    // must neither keep the program alive nor outlive the statics it uses.
    std::cerr << "⚠️ 正在进行的回合未能在 2 秒内停止，程序强制退出" << std::endl;
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered without a display: a package's scripts and the user's terminal ask it.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "quorvel " << quorvel::kVersionText << "\n";
    return 0;
  }
  // Read (and taken out of the environment) before the toolkit starts any thread.
  const quorvel::StartupSettings startup = quorvel::StartupSettings::from_environment();
  quorvel::keep_memory_from_other_processes();
  QApplication app(argc, argv);
  // Before the first window: message boxes and context menus read 是/否/确定/复制, not Yes/No/OK/Copy.
  const quorvel::gui::QtChineseTexts qt_chinese;
  if (!qt_chinese.loaded()) std::cerr << qt_chinese.problem().toStdString() << std::endl;
  // MCP servers of engines already gone finish shutting down before the toolkit does.
  const quorvel::ExitJoin join_at_exit;
  const Options options = parse_options(argc, argv);
  if (!options.valid) {
    std::cerr << "用法: quorvel [--screenshot 目录]" << std::endl;
    return 2;
  }
  auto dialogs = std::make_shared<quorvel::gui::MessageBoxDialogs>();
  try {
    if (options.screenshot_dir) {
      // The tour loads the custom plugins and shows the settings; it has no login of its own.
      if (!startup.login_password.empty()) {
        std::cerr << kScreenshotNeedsNoPassword << std::endl;
        return 2;
      }
      // The tour runs no turn and keeps nothing.
      quorvel::gui::AgentGUI window(startup.endpoint, window_options(dialogs, nullptr, nullptr));
      log_ignored_arguments(window, options.ignored);
      return quorvel::gui::run_screenshot_tour(window, *options.screenshot_dir);
    }
    quorvel::gui::SingleInstance instance(
        quorvel::gui::single_instance_socket(quorvel::settings_directory(), quorvel::user_data_directory(),
                                             qEnvironmentVariable("XDG_RUNTIME_DIR")));
    if (instance.hand_over_to_running()) {
      std::cerr << kHandedOver << std::endl;
      return 0;
    }
    const bool listening = instance.listen();
    QWidget* main_window = nullptr;
    QObject::connect(&instance, &quorvel::gui::SingleInstance::show_requested,
                     [&main_window] { show_in_front(main_window); });
    const auto keyring = std::make_shared<quorvel::SystemKeyring>();
    const std::optional<quorvel::StartupSettings> settings =
        quorvel::gui::run_startup_gates(startup, quorvel::config_file_path(), dialogs, keyring);
    if (!settings) return 0;
    const auto history = quorvel::history::HistoryStore::open(quorvel::history::default_history_file());
    quorvel::gui::AgentGUI window(settings->endpoint, window_options(dialogs, history, keyring));
    main_window = &window;
    if (!listening)
      window.add_log("⚠️ 无法监听本机套接字，再次启动将打开第二个窗口: " +
                         instance.problem().toStdString(),
                     quorvel::level::kWarning);
    report_history_state(window, *history);
    if (!qt_chinese.loaded()) window.add_log(qt_chinese.problem().toStdString(), quorvel::level::kWarning);
    if (settings->login_password.empty())
      window.add_log(quorvel::gui::kNoPasswordWarning, quorvel::level::kWarning);
    log_ignored_arguments(window, options.ignored);
    return run_main_window(window);
  } catch (const std::exception& error) {
    quorvel::gui::report_startup_failure(*dialogs, QString::fromUtf8(error.what()));
    return 1;
  } catch (...) {
    quorvel::gui::report_startup_failure(*dialogs, QStringLiteral("未知错误"));
    return 1;
  }
}
