#include "gui/windows/remove_plugin_window.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/dialogs/dialogs.h"
#include "gui/theme.h"
#include "gui/windows/main_window_access.h"
#include "gui/windows/plugin_manager_window.h"
#include "gui/windows/window_parts.h"

namespace quorvel::gui {

namespace {

// The entry shown at `row`. Another plugin manager may have changed the list since this window opened;
// then the shown text, not the position, says which path the user meant.
std::vector<std::string>::const_iterator find_shown(const std::vector<std::string>& paths, int row,
                                                    const std::string& shown) {
  if (row >= 0 && static_cast<std::size_t>(row) < paths.size() &&
      paths[static_cast<std::size_t>(row)] == shown) {
    return paths.begin() + row;
  }
  return std::find(paths.begin(), paths.end(), shown);
}

}  // namespace

RemovePluginWindow::RemovePluginWindow(PluginManagerWindow& manager, MainWindowAccess& gui)
    : manager_(manager), gui_(gui) {
  make_info_window(*this, &manager, QStringLiteral("移除插件"), 400, 300);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  layout->addSpacing(10);
  layout->addWidget(
      make_label(QStringLiteral("选择要移除的插件："), make_font(FontFamily::ui, 10), "#333", this), 0,
      Qt::AlignHCenter);
  layout->addSpacing(20);

  list_ = new QListWidget(this);
  list_->setFont(make_font(FontFamily::code, 9));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  for (const std::string& path : gui.custom_plugin_paths()) list_->addItem(QString::fromStdString(path));
  auto* list_row = new QHBoxLayout;
  list_row->setContentsMargins(20, 0, 20, 0);
  list_row->addWidget(list_);
  layout->addLayout(list_row, 1);
  layout->addSpacing(20);

  QPushButton* remove =
      make_flat_button(QStringLiteral("移除"), "#ff4444", make_font(FontFamily::ui, 10), 15, 5, this);
  connect(remove, &QPushButton::clicked, this, [this] { do_remove(); });
  layout->addWidget(remove, 0, Qt::AlignHCenter);
  layout->addSpacing(10);
}

void RemovePluginWindow::do_remove() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) {
    gui_.dialogs().warning(this, QStringLiteral("警告"), QStringLiteral("请选择要移除的插件"));
    return;
  }
  const QString shown = selected.front()->text();
  std::vector<std::string> paths = gui_.custom_plugin_paths();
  const auto entry = find_shown(paths, list_->row(selected.front()), shown.toStdString());
  if (entry != paths.end()) {
    paths.erase(entry);
    if (!gui_.commit_plugin_paths(std::move(paths))) return;
  }
  gui_.dialogs().information(this, QStringLiteral("成功"),
                             QStringLiteral("已移除插件：%1\n请重启应用或点击'重新加载'以生效。").arg(shown));
  close();
  manager_.close();
}

}  // namespace quorvel::gui
