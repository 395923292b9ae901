// quorvel: the desktop program. Opens the chat window with the start-up settings from the
// environment (QUORVEL_API_KEY, QUORVEL_API_URL, QUORVEL_MODEL), over which config.json is laid.
//   quorvel                    the chat window
//   quorvel --screenshot DIR   writes PNGs of the main window and the run log into DIR, then exits

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "gui/agent_gui.h"
#include "gui/screenshot_tour.h"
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const Options options = parse_options(argc, argv);
  if (!options.valid) {
    std::cerr << "用法: quorvel [--screenshot 目录]" << std::endl;
    return 2;
  }
  try {
    const quorvel::StartupSettings settings = quorvel::StartupSettings::from_environment();
    quorvel::gui::AgentGuiOptions gui_options;
    gui_options.engine.plugin_environment = plugin_environment();
    quorvel::gui::AgentGUI window(settings.api_key, settings.api_url, settings.model_name,
                                  std::move(gui_options));
    if (options.screenshot_dir) return quorvel::gui::run_screenshot_tour(window, *options.screenshot_dir);

    window.show();
    window.raise();
    window.activateWindow();
    const int status = QApplication::exec();
    if (window.running_workers() > 0) {
      // A turn still runs on its detached worker; it must not keep the program alive or outlive
      // the statics it uses.
      std::fflush(nullptr);
      std::_Exit(status);
    }
    return status;
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("错误"),
                          QStringLiteral("程序启动失败:\n") + QString::fromUtf8(error.what()));
    return 1;
  }
}
