#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "core/mcp/mcp_hub.h"
#include "gui/windows/add_mcp_server_window.h"

class QListWidget;

namespace quorvel::gui {

class MainWindowAccess;

// The state of one server as its row shows it: "启动中…", "已就绪 · N 个工具", "已停用", "失败: …".
QString mcp_state_text(const McpServerStatus& status);

// The plugin manager's part for MCP servers: one row per server of the current engine, kept up to
// date while the servers start, fail and restart, and the buttons that edit mcp.json. An edit builds
// a new engine at once, so that the servers start in the background and their tools are offered from
// the next turn on.
class McpSection : public QWidget {
  Q_OBJECT

 public:
  McpSection(MainWindowAccess& gui, QWidget* parent);

  // Opens the window to paste a server's JSON block into.
  void add_server();
  // Each acts on the selected row, or warns when none is selected; remove asks first.
  void remove_server();
  void toggle_server();
  void restart_server();
  // Reads the servers' states again.
  void refresh();

  QListWidget* list() const { return list_; }
  AddMcpServerWindow* add_window() const { return add_window_.data(); }

 private:
  QWidget* build_heading();
  std::optional<McpServerStatus> selected_server();
  // Starts the servers afresh after mcp.json changed (the conversation stays) and shows them.
  void apply_edit(const std::string& log_line);
  void show_details(int row);

  MainWindowAccess& gui_;
  QListWidget* list_ = nullptr;
  QPointer<AddMcpServerWindow> add_window_;
  std::vector<McpServerStatus> shown_;
};

}  // namespace quorvel::gui
