// quorvel: the desktop program. Start-up settings come from the environment (QUORVEL_API_KEY,
// QUORVEL_API_URL, QUORVEL_MODEL, QUORVEL_LOGIN_PASSWORD); config.json is laid over them.
//   quorvel                    the access gate, the first-run dialog when no key is set, the chat window
//   quorvel --screenshot DIR   writes PNGs of the main window and the run log into DIR, then exits

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "gui/agent_gui.h"
#include "gui/screenshot_tour.h"
#include "gui/startup/startup_sequence.h"
#include "platform/secret_environment.h"
#include "pyhost/python_host.h"

namespace {

struct Options {
  std::optional<std::filesystem::path> screenshot_dir;
  bool valid = true;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--screenshot" && i + 1 < argc) {
      options.screenshot_dir = argv[++i];
    } else {
      options.valid = false;
    }
  }
  return options;
}

// The one place where the program decides where its plugins come from.
quorvel::PluginEnvironment plugin_environment() {
  return quorvel::PluginEnvironment::standard(quorvel::python_plugin_file_loader());
}

quorvel::gui::AgentGuiOptions window_options(std::shared_ptr<quorvel::gui::Dialogs> dialogs) {
  quorvel::gui::AgentGuiOptions options;
  options.engine.plugin_environment = plugin_environment();
  options.dialogs = std::move(dialogs);
  return options;
}

int run_main_window(quorvel::gui::AgentGUI& window) {
  quorvel::gui::bring_to_front_once(window);
  const int status = QApplication::exec();
  if (window.running_workers() > 0) {
    // A turn still runs on its detached worker; it must not keep the program alive or outlive
    // the statics it uses.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Read (and taken out of the environment) before the toolkit starts any thread.
  const quorvel::StartupSettings startup = quorvel::StartupSettings::from_environment();
  quorvel::keep_memory_from_other_processes();
  QApplication app(argc, argv);
  const Options options = parse_options(argc, argv);
  if (!options.valid) {
    std::cerr << "用法: quorvel [--screenshot 目录]" << std::endl;
    return 2;
  }
  auto dialogs = std::make_shared<quorvel::gui::MessageBoxDialogs>();
  try {
    if (options.screenshot_dir) {
      quorvel::gui::AgentGUI window(startup.api_key, startup.api_url, startup.model_name,
                                    window_options(dialogs));
      return quorvel::gui::run_screenshot_tour(window, *options.screenshot_dir);
    }
    const std::optional<quorvel::StartupSettings> settings =
        quorvel::gui::run_startup_gates(startup, dialogs);
    if (!settings) return 0;
    quorvel::gui::AgentGUI window(settings->api_key, settings->api_url, settings->model_name,
                                  window_options(dialogs));
    if (settings->login_password.empty())
      window.add_log(quorvel::gui::kNoPasswordWarning, quorvel::level::kWarning);
    return run_main_window(window);
  } catch (const std::exception& error) {
    quorvel::gui::report_startup_failure(*dialogs, QString::fromUtf8(error.what()));
    return 1;
  } catch (...) {
    quorvel::gui::report_startup_failure(*dialogs, QStringLiteral("未知错误"));
    return 1;
  }
}
