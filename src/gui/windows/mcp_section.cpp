#include "gui/windows/mcp_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "gui/dialogs/dialogs.h"
#include "gui/theme.h"
#include "gui/windows/main_window_access.h"
#include "gui/windows/window_parts.h"

namespace quorvel::gui {

namespace {

// Rows shown before the list scrolls; keeps the listing above at its height in the fixed window.
constexpr int kVisibleRows = 4;

const char* state_color(McpServerState state) {
  switch (state) {
    case McpServerState::kReady:
      return colors::kAccent;
    case McpServerState::kFailed:
      return "#ff4444";
    case McpServerState::kStarting:
      return "#007acc";
    case McpServerState::kDisabled:
      break;
  }
  return "#999";
}

// A problem with the file as a whole has no server name.
QString shown_name(const McpServerStatus& status) {
  return status.name.empty() ? QStringLiteral("mcp.json") : QString::fromStdString(status.name);
}

QString details_text(const McpServerStatus& status) {
  QString text = shown_name(status) + QStringLiteral("\n状态：") + mcp_state_text(status);
  // A server starting again after it was lost still says why it was.
  if (status.state != McpServerState::kFailed && !status.reason.empty()) {
    text += QStringLiteral("\n上次失败: ") + QString::fromStdString(status.reason);
  }
  if (!status.log_tail.empty()) {
    text += QStringLiteral("\n\n最近的输出：\n") + QString::fromStdString(status.log_tail);
  }
  return text;
}

}  // namespace

QString mcp_state_text(const McpServerStatus& status) {
  QString text;
  switch (status.state) {
    case McpServerState::kStarting:
      text = QStringLiteral("启动中…");
      break;
    case McpServerState::kReady:
      text = QStringLiteral("已就绪 · %1 个工具").arg(status.tool_count);
      break;
    case McpServerState::kDisabled:
      return QStringLiteral("已停用");
    case McpServerState::kFailed:
      return QStringLiteral("失败: ") + QString::fromStdString(status.reason);
  }
  if (status.restarts > 0) text += QStringLiteral("（已重启 %1 次）").arg(status.restarts);
  return text;
}

McpSection::McpSection(MainWindowAccess& gui, QWidget* parent) : QWidget(parent), gui_(gui) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(build_heading());

  list_ = new QListWidget(this);
  list_->setFont(make_font(FontFamily::ui, 9));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setStyleSheet(QStringLiteral("QListWidget { background: #f5f5f5; border: 1px solid %1; }"
                                      "QListWidget::item:selected { background: #ccebcf; }")
                           .arg(QLatin1String(colors::kBorder)));
  list_->setFixedHeight(kVisibleRows * list_->fontMetrics().height() * 3 / 2 + 6);
  connect(list_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { show_details(list_->row(item)); });
  layout->addWidget(list_);

  // Posted by the servers' threads through the main window, so a closed section is never reached.
  gui_.on_mcp_servers_changed(*this, [this] { refresh(); });
  refresh();
}

QWidget* McpSection::build_heading() {
  auto* heading = new QWidget(this);
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(
      make_label(QStringLiteral("MCP 服务器："), make_font(FontFamily::ui, 10, true), "#333", heading));
  row->addStretch(1);
  add_flat_buttons(*row,
                   {{QStringLiteral("➕ 添加服务器"), colors::kAccent, [this] { add_server(); }},
                    {QStringLiteral("➖ 移除"), "#ff4444", [this] { remove_server(); }},
                    {QStringLiteral("启用/停用"), "#f0ad4e", [this] { toggle_server(); }},
                    {QStringLiteral("🔄 重启"), "#007acc", [this] { restart_server(); }}},
                   make_font(FontFamily::ui, 9), 8, 3, heading);
  return heading;
}

void McpSection::refresh() {
  const McpHub* hub = gui_.mcp_servers().get();
  shown_ = hub != nullptr ? hub->statuses() : std::vector<McpServerStatus>{};
  const QListWidgetItem* current = list_->currentItem();
  const QString selected_name = current != nullptr ? current->data(Qt::UserRole).toString() : QString();

  list_->clear();
  if (shown_.empty()) {
    auto* empty = new QListWidgetItem(QStringLiteral("暂无 MCP 服务器，点击“➕ 添加服务器”粘贴配置"), list_);
    empty->setFlags(Qt::NoItemFlags);
    empty->setForeground(QColor("#999"));
    return;
  }
  for (const McpServerStatus& status : shown_) {
    // One line a row: a reason that goes on (the server's own words) is in the details.
    const QString state = mcp_state_text(status).section(QLatin1Char('\n'), 0, 0);
    auto* item = new QListWidgetItem(shown_name(status) + QStringLiteral("：") + state, list_);
    item->setData(Qt::UserRole, QString::fromStdString(status.name));
    item->setForeground(QColor(state_color(status.state)));
    item->setToolTip(details_text(status));
    if (!selected_name.isEmpty() && selected_name == QString::fromStdString(status.name)) {
      list_->setCurrentItem(item);
    }
  }
}

std::optional<McpServerStatus> McpSection::selected_server() {
  const int row = list_->currentRow();
  const QListWidgetItem* item = list_->currentItem();
  if (row < 0 || item == nullptr || !item->isSelected() || static_cast<std::size_t>(row) >= shown_.size() ||
      shown_[static_cast<std::size_t>(row)].name.empty()) {
    gui_.dialogs().warning(this, QStringLiteral("警告"), QStringLiteral("请先选择一个 MCP 服务器"));
    return std::nullopt;
  }
  return shown_[static_cast<std::size_t>(row)];
}

void McpSection::add_server() {
  if (add_window_ != nullptr) {
    add_window_->raise();
    add_window_->activateWindow();
    return;
  }
  add_window_ =
      new AddMcpServerWindow(*window(), gui_.mcp_file(), [this](const std::vector<std::string>& names) {
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
        apply_edit("✅ 已添加 MCP 服务器: " + joined);
      });
  add_window_->show();
}

void McpSection::remove_server() {
  const std::optional<McpServerStatus> server = selected_server();
  if (!server) return;
  const QString name = QString::fromStdString(server->name);
  if (!gui_.dialogs().ask_yes_no(this, QStringLiteral("移除服务器"),
                                 QStringLiteral("确定要移除 MCP 服务器“%1”吗？").arg(name))) {
    return;
  }
  try {
    remove_mcp_server(gui_.mcp_file(), server->name);
  } catch (const std::exception& error) {
    gui_.dialogs().error(this, QStringLiteral("错误"), QString::fromUtf8(error.what()));
    return;
  }
  apply_edit("✅ 已移除 MCP 服务器: " + server->name);
}

void McpSection::toggle_server() {
  const std::optional<McpServerStatus> server = selected_server();
  if (!server) return;
  const bool disable = server->state != McpServerState::kDisabled;
  try {
    set_mcp_server_disabled(gui_.mcp_file(), server->name, disable);
  } catch (const std::exception& error) {
    gui_.dialogs().error(this, QStringLiteral("错误"), QString::fromUtf8(error.what()));
    return;
  }
  apply_edit((disable ? "✅ 已停用 MCP 服务器: " : "✅ 已启用 MCP 服务器: ") + server->name);
}

void McpSection::restart_server() {
  const std::optional<McpServerStatus> server = selected_server();
  if (!server) return;
  if (server->state == McpServerState::kDisabled) {
    gui_.dialogs().information(
        this, QStringLiteral("提示"),
        QStringLiteral("服务器“%1”已停用，请先启用。").arg(QString::fromStdString(server->name)));
    return;
  }
  McpHub* hub = gui_.mcp_servers().get();
  if (hub == nullptr) return;
  gui_.log_callback()("🔄 正在重启 MCP 服务器: " + server->name, level::kInfo);
  hub->restart(server->name);
  refresh();
}

void McpSection::apply_edit(const std::string& log_line) {
  gui_.log_callback()(log_line, level::kSuccess);
  gui_.restart_mcp_servers();
  refresh();
}

void McpSection::show_details(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return;
  const McpServerStatus& status = shown_[static_cast<std::size_t>(row)];
  gui_.dialogs().information(this, QStringLiteral("MCP 服务器"), details_text(status));
}

}  // namespace quorvel::gui
