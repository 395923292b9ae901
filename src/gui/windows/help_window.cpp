#include "gui/windows/help_window.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/theme.h"
#include "gui/windows/window_parts.h"

namespace quorvel::gui {

namespace {

constexpr const char* kHelpText = R"(
AI Agent 使用说明

📝 基本操作：
• 在输入框中输入问题或指令，按 Enter 发送
• 按 Shift+Enter 可以换行
• 点击"发送"按钮或按 Enter 键发送消息

⚙️ 功能特性：
• 支持文件操作（创建、读取、写入、删除等）
• 支持浏览器访问和网页内容提取
• 支持代码执行（Python、Shell）
• 支持系统信息查询
• 支持网络请求
• 支持定时任务和提醒

🛠️ 工具使用：
• 直接描述你想要的操作，AI 会自动选择合适的工具
• 例如："创建一个文件 test.txt，内容是 hello world"
• 例如："打开百度网站并获取标题"
• 例如："每5秒提醒我喝水"

💡 提示：
• 如果回复时间较长，可以点击"中断"按钮停止
• 查看"运行日志"可以了解详细的执行过程
• 在"设置"中可以配置 API Key 和模型
)";

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) {
  make_info_window(*this, parent, QStringLiteral("使用说明"), 600, 500);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(15);

  text_ = new QPlainTextEdit(this);
  text_->setFont(make_font(FontFamily::ui, 10));
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; color: #333; border: none; }"));
  text_->setFrameShape(QFrame::NoFrame);
  text_->setWordWrapMode(QTextOption::WordWrap);
  text_->document()->setDocumentMargin(15);
  text_->setPlainText(QString::fromUtf8(kHelpText).trimmed());
  text_->setReadOnly(true);
  layout->addWidget(text_, 1);

  close_button_ =
      make_flat_button(QStringLiteral("关闭"), colors::kAccent, make_font(FontFamily::ui, 10), 20, 8, this);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(close_button_, 0, Qt::AlignHCenter);
}

QString HelpWindow::text() const {
  return text_->toPlainText();
}

}  // namespace quorvel::gui
