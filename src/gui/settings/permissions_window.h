#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/permissions/permission_policy.h"

class QButtonGroup;
class QComboBox;
class QPushButton;
class QTableWidget;

namespace quorvel {
class AgentEngine;
class PermissionStore;
}  // namespace quorvel

namespace quorvel::gui {

class Dialogs;

inline constexpr const char* kPermissionsTitle = "🛡️ 工具权限";

// One tool as the permissions window lists it.
struct ToolListing {
  std::string name;
  std::string plugin_name;  // empty for a built-in without a plugin
};

// Every tool of the engine with its plugin, sorted by name.
std::vector<ToolListing> list_tools(const AgentEngine& engine);

// The mode and every tool's own rule, changed in place: each change is written to permissions.json at
// once. "恢复默认" (after asking) goes back to "自动执行" without rules. A write that fails is
// reported and the window shows what the store holds.
class PermissionsWindow : public QWidget {
  Q_OBJECT

 public:
  PermissionsWindow(std::shared_ptr<PermissionStore> store, std::vector<ToolListing> tools, Dialogs& dialogs,
                    QWidget* parent);

  // The mode's radio buttons, by id: 0 自动执行, 1 危险操作前确认, 2 全部确认.
  QButtonGroup* mode_buttons() const { return mode_buttons_; }
  QButtonGroup* sandbox_buttons() const { return sandbox_buttons_; }
  QTableWidget* table() const { return table_; }
  // The rule combo of the tool's row; null for a tool not listed. Index 0 is 默认 (follows the mode).
  QComboBox* rule_combo(const std::string& tool_name) const;
  QPushButton* reset_button() const { return reset_button_; }

  void restore_defaults();

 private:
  void set_mode(PermissionMode mode);
  void set_sandbox(SandboxLevel level);
  void set_rule(const std::string& tool_name, int combo_index);
  // Runs a change of the store; a failure is reported to the user.
  void write(const std::function<void()>& change);
  // Shows what the store holds, without writing anything.
  void show_settings();

  std::shared_ptr<PermissionStore> store_;
  std::vector<ToolListing> tools_;
  Dialogs& dialogs_;
  QButtonGroup* mode_buttons_ = nullptr;
  QButtonGroup* sandbox_buttons_ = nullptr;
  QTableWidget* table_ = nullptr;
  QPushButton* reset_button_ = nullptr;
  bool showing_ = false;  // set while the widgets are filled from the store: their signals write nothing
};

}  // namespace quorvel::gui
