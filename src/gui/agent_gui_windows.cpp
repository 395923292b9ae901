// The developer menu's plugin manager and guide, and the help, About and donation windows. Each opens
// a window of its own without waiting for it.

#include "core/platform/browser_opener.h"
#include "core/plugins/plugin_loader.h"
#include "gui/agent_gui.h"
#include "gui/windows/about_window.h"
#include "gui/windows/donation_window.h"
#include "gui/windows/help_window.h"
#include "gui/windows/plugin_guide.h"
#include "gui/windows/plugin_manager_window.h"

namespace quorvel::gui {

void AgentGUI::_show_plugin_manager() {
  (new PluginManagerWindow(*this))->show();
}

void AgentGUI::_open_plugin_docs() {
  open_plugin_guide(this, *dialogs_, get_resource_path("docs/plugin-development.md"), open_in_default_browser,
                    log_callback_);
}

void AgentGUI::_show_help() {
  (new HelpWindow(this))->show();
}

void AgentGUI::_show_about() {
  (new AboutWindow(this))->show();
}

void AgentGUI::_show_donate() {
  (new DonationWindow(this))->show();
}

}  // namespace quorvel::gui
