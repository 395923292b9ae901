// The developer menu's plugin manager and guide, and the help, About and donation windows.

#include "gui/agent_gui.h"

namespace quorvel::gui {

void AgentGUI::_show_plugin_manager() {
  show_coming_soon(QStringLiteral("插件管理"));
}

void AgentGUI::_open_plugin_docs() {
  show_coming_soon(QStringLiteral("插件开发文档"));
}

void AgentGUI::_show_help() {
  show_coming_soon(QStringLiteral("使用说明"));
}

void AgentGUI::_show_about() {
  show_coming_soon(QStringLiteral("关于"));
}

void AgentGUI::_show_donate() {
  show_coming_soon(QStringLiteral("捐赠"));
}

}  // namespace quorvel::gui
