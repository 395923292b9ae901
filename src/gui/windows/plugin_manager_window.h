#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "core/plugins/base_plugin.h"
#include "gui/windows/remove_plugin_window.h"

class QPlainTextEdit;
class QPushButton;

namespace quorvel::gui {

class MainWindowAccess;
class McpSection;

// The text the plugin manager lists: the engine's plugins in load order, then the custom paths.
std::string plugin_listing(const PluginList& plugins, const std::vector<std::string>& custom_plugin_paths);

// The developer's window for custom plugins. It keeps no state of its own: it reads and changes the
// main window's path list and engine, and its listing is a snapshot taken when it opens.
class PluginManagerWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PluginManagerWindow(MainWindowAccess& gui);

  void add_plugin();
  // Opens the remove window, or says there is nothing to remove.
  void remove_plugin();
  void reload_plugins();

  QString listing() const;
  RemovePluginWindow* remove_window() const { return remove_window_.data(); }
  McpSection* mcp_section() const { return mcp_section_; }

 private:
  void add_buttons(QWidget* strip);

  MainWindowAccess& gui_;
  QPlainTextEdit* listing_ = nullptr;
  QPointer<RemovePluginWindow> remove_window_;
  McpSection* mcp_section_ = nullptr;
};

}  // namespace quorvel::gui
