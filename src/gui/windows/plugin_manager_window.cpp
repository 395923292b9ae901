#include "gui/windows/plugin_manager_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/dialogs/dialogs.h"
#include "gui/theme.h"
#include "gui/windows/main_window_access.h"
#include "gui/windows/mcp_section.h"
#include "gui/windows/remove_plugin_window.h"
#include "gui/windows/window_parts.h"

namespace quorvel::gui {

namespace {

// Custom plugins run their own code here; a failing one must not keep the window from opening.
std::string description_of(const BasePlugin& plugin) {
  try {
    return plugin.description();
  } catch (const std::exception& error) {
    return "（无法读取说明：" + std::string(error.what()) + "）";
  }
}

std::string tool_count_of(BasePlugin& plugin) {
  try {
    return std::to_string(plugin.get_tools_definition().size());
  } catch (const std::exception& error) {
    return "?（无法读取工具定义：" + std::string(error.what()) + "）";
  }
}

}  // namespace

std::string plugin_listing(const PluginList& plugins, const std::vector<std::string>& custom_plugin_paths) {
  std::string text = "内置插件：\n";
  for (const PluginPtr& plugin : plugins) {
    text += "  • " + plugin->name() + ": " + description_of(*plugin) + "\n";
    text += "    工具数量: " + tool_count_of(*plugin) + "\n\n";
  }
  if (custom_plugin_paths.empty()) {
    text += "\n暂无自定义插件\n";
  } else {
    text += "\n自定义插件路径：\n";
    for (const std::string& path : custom_plugin_paths) text += "  • " + path + "\n";
  }
  return text;
}

PluginManagerWindow::PluginManagerWindow(MainWindowAccess& gui) : gui_(gui) {
  make_info_window(*this, &gui.window_widget(), QStringLiteral("插件管理"), 700, 500);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);

  layout->addWidget(make_label(QStringLiteral("插件管理"), make_font(FontFamily::ui, 14, true), "#333", this),
                    0, Qt::AlignLeft);
  layout->addSpacing(15);
  layout->addWidget(
      make_label(QStringLiteral("已安装的插件："), make_font(FontFamily::ui, 10, true), "#333", this), 0,
      Qt::AlignLeft);
  layout->addSpacing(10);

  listing_ = new QPlainTextEdit(this);
  listing_->setFont(make_font(FontFamily::code, 9));
  listing_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: #f5f5f5; color: #333; border: 1px solid %1; }")
          .arg(QLatin1String(colors::kBorder)));
  listing_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  listing_->setPlainText(
      QString::fromStdString(plugin_listing(gui.loaded_plugins(), gui.custom_plugin_paths())));
  listing_->setReadOnly(true);
  layout->addWidget(listing_, 1);
  layout->addSpacing(15);
  mcp_section_ = new McpSection(gui, this);
  layout->addWidget(mcp_section_);
  // The section's 15 px below and the strip's 10 px above.
  layout->addSpacing(25);

  auto* strip = new QWidget(this);
  add_buttons(strip);
  layout->addWidget(strip);
}

void PluginManagerWindow::add_buttons(QWidget* strip) {
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  const QFont font = make_font(FontFamily::ui, 10);
  add_flat_buttons(*row,
                   {{QStringLiteral("➕ 添加插件"), colors::kAccent, [this] { add_plugin(); }},
                    {QStringLiteral("➖ 移除插件"), "#ff4444", [this] { remove_plugin(); }},
                    {QStringLiteral("🔄 重新加载"), "#007acc", [this] { reload_plugins(); }}},
                   font, 15, 8, strip);
  row->addStretch(1);
  add_flat_buttons(*row, {{QStringLiteral("关闭"), "#999", [this] { close(); }}}, font, 15, 8, strip);
}

void PluginManagerWindow::add_plugin() {
  const QString chosen =
      gui_.dialogs().open_file(this, QStringLiteral("选择插件文件"),
                               {QStringLiteral("Python文件 (*.py)"), QStringLiteral("所有文件 (*.*)")});
  if (chosen.isEmpty()) return;
  const std::string path = chosen.toStdString();
  std::vector<std::string> paths = gui_.custom_plugin_paths();
  if (std::find(paths.begin(), paths.end(), path) != paths.end()) {
    gui_.dialogs().warning(this, QStringLiteral("警告"), QStringLiteral("该插件已存在！"));
    return;
  }
  paths.push_back(path);
  if (!gui_.commit_plugin_paths(std::move(paths))) return;
  gui_.dialogs().information(
      this, QStringLiteral("成功"),
      QStringLiteral("已添加插件：%1\n请重启应用或点击'重新加载'以加载插件。").arg(chosen));
  close();
}

void PluginManagerWindow::remove_plugin() {
  if (gui_.custom_plugin_paths().empty()) {
    gui_.dialogs().information(this, QStringLiteral("提示"), QStringLiteral("没有自定义插件可移除"));
    return;
  }
  remove_window_ = new RemovePluginWindow(*this, gui_);
  remove_window_->show();
}

void PluginManagerWindow::reload_plugins() {
  gui_.rebuild_engine();
  gui_.dialogs().information(this, QStringLiteral("成功"), QStringLiteral("插件已重新加载！"));
  close();
}

QString PluginManagerWindow::listing() const {
  return listing_->toPlainText();
}

}  // namespace quorvel::gui
