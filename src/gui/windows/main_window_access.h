#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mcp/mcp_hub.h"
#include "core/plugins/base_plugin.h"
#include "core/util/log.h"

class QObject;
class QWidget;

namespace quorvel::gui {

class Dialogs;

// What the plugin manager and its parts need of the main window, so that they depend on this and not
// on the whole window: its boxes and log, the plugin list of config.json, the current engine's plugins
// and MCP servers. `AgentGUI` implements it; a test may give a small one of its own. UI thread.
class MainWindowAccess {
 public:
  virtual ~MainWindowAccess() = default;

  // The window the others open over.
  virtual QWidget& window_widget() = 0;
  virtual Dialogs& dialogs() const = 0;
  virtual LogCallback log_callback() const = 0;

  // The plugins of the current engine, in load order; none while they load.
  virtual PluginList loaded_plugins() const = 0;
  virtual const std::vector<std::string>& custom_plugin_paths() const = 0;
  // Sets the custom plugin paths and writes config.json. On a failed write (already shown to the user)
  // the list stays what it was, so that it matches the file, and false is returned.
  virtual bool commit_plugin_paths(std::vector<std::string> paths) = 0;
  // Builds a new engine from the current settings (its plugins load in the background); a running
  // turn keeps the old one.
  virtual void rebuild_engine() = 0;

  // mcp.json, beside config.json.
  virtual std::filesystem::path mcp_file() const = 0;
  // The servers of the current engine; none when mcp.json names none.
  virtual std::shared_ptr<McpHub> mcp_servers() const = 0;
  // Starts the servers of mcp.json afresh; the engine keeps its conversation.
  virtual void restart_mcp_servers() = 0;
  // `listener` runs on the UI thread after a server changed its state, while `receiver` lives.
  virtual void on_mcp_servers_changed(QObject& receiver, std::function<void()> listener) = 0;

 protected:
  MainWindowAccess() = default;
  MainWindowAccess(const MainWindowAccess&) = default;
  MainWindowAccess& operator=(const MainWindowAccess&) = default;
};

}  // namespace quorvel::gui
