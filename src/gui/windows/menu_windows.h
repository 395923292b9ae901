#pragma once

#include <QPointer>

#include "gui/windows/history_window.h"

namespace quorvel::gui {

class AgentGUI;

// What the menus open over the main window: the plugin manager and the plugin guide (developer
// menu), the help and About windows, the donation window and the tool permissions. Each opens without waiting
// for it.
class MenuWindows {
 public:
  explicit MenuWindows(AgentGUI& main_window) : main_window_(main_window) {}

  void show_plugin_manager();
  void open_plugin_docs();
  void show_help();
  void show_about();
  void show_donate();
  // The tools of the current engine and their rules (settings menu).
  void show_permissions();
  // The one history window, raised when it is open already.
  void show_history();
  HistoryWindow* history_window() const { return history_window_.data(); }

 private:
  AgentGUI& main_window_;
  QPointer<HistoryWindow> history_window_;
};

}  // namespace quorvel::gui
