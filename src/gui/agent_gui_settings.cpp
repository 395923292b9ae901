// The settings window and config.json writing of the main window.

#include "gui/agent_gui.h"

namespace quorvel::gui {

void AgentGUI::_show_config() {
  show_coming_soon(QStringLiteral("API 设置"));
}

bool AgentGUI::_save_config() {
  return false;
}

void AgentGUI::_rebuild_engine() {
  build_engine();
}

}  // namespace quorvel::gui
