#include "gui/windows/about_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/theme.h"
#include "gui/windows/window_parts.h"

namespace quorvel::gui {

namespace {

constexpr const char* kAboutText = R"(
AI Agent

一个基于大语言模型的智能助手

版本：1.0.0

功能：
• 自然语言交互
• 文件操作
• 浏览器访问
• 代码执行
• 系统管理
• 定时任务
)";

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) {
  make_info_window(*this, parent, QStringLiteral("关于"), 400, 300);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(0);

  text_ = make_label(QString::fromUtf8(kAboutText).trimmed(), make_font(FontFamily::ui, 10), "#333", this);
  text_->setTextFormat(Qt::PlainText);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addSpacing(20);
  layout->addWidget(text_, 0, Qt::AlignLeft);
  layout->addSpacing(20);

  close_button_ =
      make_flat_button(QStringLiteral("关闭"), colors::kAccent, make_font(FontFamily::ui, 10), 20, 8, this);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
  layout->addSpacing(20);
  layout->addWidget(close_button_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

QString AboutWindow::text() const {
  return text_->text();
}

}  // namespace quorvel::gui
