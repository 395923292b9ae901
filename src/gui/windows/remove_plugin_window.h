#pragma once

#include <QWidget>

class QListWidget;
class QPushButton;

namespace quorvel::gui {

class MainWindowAccess;
class PluginManagerWindow;

// Lists the custom paths for the user to pick the one to remove.
class RemovePluginWindow : public QWidget {
  Q_OBJECT

 public:
  RemovePluginWindow(PluginManagerWindow& manager, MainWindowAccess& gui);

  // Removes the selected path, or warns when none is selected.
  void do_remove();

  QListWidget* list() const { return list_; }

 private:
  PluginManagerWindow& manager_;
  MainWindowAccess& gui_;
  QListWidget* list_ = nullptr;
};

}  // namespace quorvel::gui
