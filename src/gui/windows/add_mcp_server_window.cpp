#include "gui/windows/add_mcp_server_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "core/mcp/mcp_config_file.h"
#include "gui/theme.h"
#include "gui/windows/window_parts.h"

namespace quorvel::gui {

namespace {

constexpr const char* kExample =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"filesystem\": {\n"
    "      \"command\": \"npx\",\n"
    "      \"args\": [\"-y\", \"@modelcontextprotocol/server-filesystem\", \"/home/me/docs\"]\n"
    "    }\n"
    "  }\n"
    "}";

// One line per entry that could not be taken; a file-wide problem has no server name.
QString problem_list(const McpConfig& parsed) {
  if (parsed.problems.empty()) return QStringLiteral("没有找到任何服务器配置。");
  QString text;
  for (const McpConfigProblem& problem : parsed.problems) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += problem.server.empty()
                ? QStringLiteral("• %1").arg(QString::fromStdString(problem.reason))
                : QStringLiteral("• %1: %2")
                      .arg(QString::fromStdString(problem.server), QString::fromStdString(problem.reason));
  }
  return text;
}

}  // namespace

AddMcpServerWindow::AddMcpServerWindow(QWidget& parent, std::filesystem::path mcp_file, SavedHandler on_saved)
    : mcp_file_(std::move(mcp_file)), on_saved_(std::move(on_saved)) {
  make_info_window(*this, &parent, QStringLiteral("添加 MCP 服务器"), 560, 420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(10);

  QLabel* hint = make_label(QStringLiteral("粘贴服务器的 JSON 配置（带不带外层 \"mcpServers\" 均可）："),
                            make_font(FontFamily::ui, 10), "#333", this);
  hint->setWordWrap(true);
  layout->addWidget(hint);

  editor_ = new QPlainTextEdit(this);
  editor_->setFont(make_font(FontFamily::code, 9));
  editor_->setPlaceholderText(QString::fromUtf8(kExample));
  editor_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: #f5f5f5; color: #333; border: 1px solid %1; }")
          .arg(QLatin1String(colors::kBorder)));
  layout->addWidget(editor_, 1);

  problems_ = make_label(QString(), make_font(FontFamily::ui, 9), "#ff4444", this);
  problems_->setWordWrap(true);
  problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problems_->hide();
  layout->addWidget(problems_);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  const QFont font = make_font(FontFamily::ui, 10);
  QPushButton* save_button = make_flat_button(QStringLiteral("保存"), colors::kAccent, font, 15, 5, this);
  QPushButton* cancel = make_flat_button(QStringLiteral("取消"), "#999", font, 15, 5, this);
  connect(save_button, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel, &QPushButton::clicked, this, &QWidget::close);
  row->addStretch(1);
  row->addWidget(save_button);
  row->addWidget(cancel);
  layout->addLayout(row);
  editor_->setFocus();
}

bool AddMcpServerWindow::save() {
  const std::string pasted = editor_->toPlainText().toStdString();
  const McpConfig parsed = parse_mcp_config(pasted);
  if (!parsed.problems.empty() || parsed.servers.empty()) {
    show_problems(problem_list(parsed));
    return false;
  }
  try {
    add_mcp_servers(mcp_file_, pasted);
  } catch (const std::exception& error) {
    // A name already in the file, or a file that cannot be written.
    show_problems(QStringLiteral("• %1").arg(QString::fromUtf8(error.what())));
    return false;
  }
  std::vector<std::string> names;
  names.reserve(parsed.servers.size());
  for (const McpServerConfig& server : parsed.servers) names.push_back(server.name);
  show_problems(QString());
  close();
  on_saved_(names);
  return true;
}

QString AddMcpServerWindow::problems() const {
  return problems_->text();
}

void AddMcpServerWindow::show_problems(const QString& text) {
  problems_->setText(text.isEmpty() ? QString() : QStringLiteral("无法保存，请修改后重试：\n") + text);
  problems_->setVisible(!text.isEmpty());
}

}  // namespace quorvel::gui
