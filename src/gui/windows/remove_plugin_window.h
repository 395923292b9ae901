#pragma once

#include <QWidget>

class QListWidget;
class QPushButton;

namespace quorvel::gui {

class AgentGUI;
class PluginManagerWindow;

// Lists the custom paths for the user to pick the one to remove.
class RemovePluginWindow : public QWidget {
  Q_OBJECT

 public:
  RemovePluginWindow(PluginManagerWindow& manager, AgentGUI& gui);

  // Removes the selected path, or warns when none is selected.
  void do_remove();

  QListWidget* list() const { return list_; }

 private:
  PluginManagerWindow& manager_;
  AgentGUI& gui_;
  QListWidget* list_ = nullptr;
};

}  // namespace quorvel::gui
