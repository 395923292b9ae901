#include "gui/windows/menu_windows.h"

#include "core/platform/browser_opener.h"
#include "core/plugins/plugin_loader.h"
#include "gui/agent_gui.h"
#include "gui/settings/permissions_window.h"
#include "gui/windows/about_window.h"
#include "gui/windows/donation_window.h"
#include "gui/windows/help_window.h"
#include "gui/windows/plugin_guide.h"
#include "gui/windows/plugin_manager_window.h"

namespace quorvel::gui {

void MenuWindows::show_plugin_manager() {
  (new PluginManagerWindow(main_window_))->show();
}

void MenuWindows::open_plugin_docs() {
  open_plugin_guide(&main_window_, main_window_.dialogs(), get_resource_path("docs/plugin-development.md"),
                    open_in_default_browser, main_window_.run_log().callback());
}

void MenuWindows::show_help() {
  (new HelpWindow(&main_window_))->show();
}

void MenuWindows::show_about() {
  (new AboutWindow(&main_window_))->show();
}

void MenuWindows::show_donate() {
  (new DonationWindow(&main_window_))->show();
}

void MenuWindows::show_permissions() {
  // While the plugins load the rules are there, the tools not yet.
  const std::shared_ptr<AgentEngine>& engine = main_window_.engine();
  (new PermissionsWindow(main_window_.permissions(),
                         engine ? list_tools(*engine) : std::vector<ToolListing>{}, main_window_.dialogs(),
                         &main_window_))
      ->show();
}

void MenuWindows::show_history() {
  if (history_window_ == nullptr) {
    history_window_ =
        new HistoryWindow(&main_window_, main_window_.history_store(), main_window_.dialogs(),
                          [this](history::ConversationId id) { return main_window_.open_conversation(id); });
  } else {
    history_window_->refresh();
  }
  history_window_->show();
  history_window_->raise();
  history_window_->activateWindow();
}

}  // namespace quorvel::gui
