#include "gui/agent_gui.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include "core/config/app_config.h"
#include "core/permissions/permission_store.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/input_box.h"
#include "gui/chat_view/message_row.h"
#include "gui/log_window.h"
#include "gui/markdown_renderer.h"
#include "gui/qt_root_window.h"
#include "gui/turn_state.h"

namespace quorvel::gui {

namespace {

constexpr const char* kWindowTitle = "AI Agent";
constexpr const char* kSendText = "发送 (S)";
constexpr int kInputStripHeight = 100;

// Style sheets only where no palette reaches (menus, the input strip's states). The chat area stays
// free of them: a sheet above it would give every widget of every bubble a rule cache of its own.
QString menu_style_sheet() {
  return QStringLiteral(
      "QMenuBar { background: #f5f5f5; color: #333; } QMenu { background: #fff; color: #333; }");
}

QString input_strip_style_sheet() {
  return QStringLiteral(
             "QWidget#inputStrip { background: %1; }"
             "QFrame#inputBorder { background: %2; border: none; }"
             "QPlainTextEdit#userInput { background: %3; color: #333; border: none;"
             "  selection-background-color: #ccebcf; selection-color: #333; }"
             "QPushButton#sendButton { background: %4; color: white; border: none; padding: 8px 20px; }"
             "QPushButton#sendButton:hover { background: %5; }"
             "QPushButton#sendButton[busy=\"true\"] { background: #ff4444; }"
             "QPushButton#sendButton[busy=\"true\"]:hover { background: #cc0000; }")
      .arg(QLatin1String(colors::kBgApp), QLatin1String(colors::kBorder), QLatin1String(colors::kInputBg),
           QLatin1String(colors::kAccent), QLatin1String(colors::kAccentHover));
}

std::string welcome_text(const std::string& model_name) {
  return "你好！我是你的 AI 助手。\n\n请点击设置-API设置，设置模型和key。\n\n当前模型：" + model_name +
         "\n我可以帮你写代码、查资料、管文件。\n\n直接输入指令开始吧！👇";
}

QString now_as_hours_minutes() {
  return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
}

}  // namespace

AgentGUI::AgentGUI(std::string api_key, std::string api_url, std::string model_name, AgentGuiOptions options)
    : api_key_(std::move(api_key)),
      api_url_(std::move(api_url)),
      model_name_(std::move(model_name)),
      config_file_(options.config_file.empty() ? config_file_path() : std::move(options.config_file)),
      engine_options_(std::move(options.engine)),
      dialogs_(options.dialogs ? std::move(options.dialogs) : std::make_shared<MessageBoxDialogs>()),
      turn_shared_(std::make_shared<TurnShared>()) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  resize(900, 650);
  setMinimumSize(600, 450);
  QPalette look = palette();
  look.setColor(QPalette::Window, QColor(colors::kBgApp));
  setPalette(look);
  root_ = std::make_shared<QtRootWindow>(this, dialogs_);

  // config.json over the start-up values; the plugin list is read on its own.
  StartupSettings settings{api_key_, api_url_, model_name_};
  load_config(config_file_, settings);
  api_key_ = settings.api_key;
  api_url_ = settings.api_url;
  model_name_ = settings.model_name;

  // The log must be ready before the engine: plugins log while they load.
  posted_logs_ = std::make_shared<PostedLogs>();
  log_callback_ = make_log_callback();
  custom_plugin_paths_ = load_plugin_config(config_file_);
  build_engine();

  tag_formats_ = std::make_unique<TagFormats>(fonts_);
  _setup_ui();
  _send_welcome();
}

AgentGUI::~AgentGUI() {
  qApp->removeEventFilter(this);
  root_->detach();
  // A running worker may still use the engine; it keeps its own reference. Its pieces and steps are
  // dropped from here on.
  turn_shared_->is_thinking.store(false);
}

void AgentGUI::build_engine() {
  engine_ = std::make_shared<AgentEngine>(api_key_, api_url_, model_name_, log_callback_, nullptr,
                                          custom_plugin_paths_, engine_options_);
  engine_->set_root_window(root_);
  // Until the window can ask, a call that permissions.json says to ask about is refused, never run.
  engine_->set_tool_permissions(PermissionStore::open(permissions_file_path(), log_callback_), nullptr);
  engine_gate_ = std::make_shared<EngineGate>();
}

void AgentGUI::_setup_ui() {
  build_menus();
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralArea"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  chat_area_ = new ChatArea(central);
  layout->addWidget(chat_area_, 1);
  layout->addWidget(build_input_strip());
  setCentralWidget(central);
  // The wheel anywhere in the application scrolls the chat.
  qApp->installEventFilter(this);
  user_input_->setFocus();
}

void AgentGUI::build_menus() {
  QMenuBar* bar = menuBar();
  bar->setStyleSheet(menu_style_sheet());
  QMenu* file_menu = bar->addMenu(QStringLiteral("文件"));
  file_menu->addAction(QStringLiteral("📋 查看运行日志"), this, [this] { _toggle_log_window(); });
  file_menu->addSeparator();
  file_menu->addAction(QStringLiteral("❌ 退出"), qApp, &QCoreApplication::quit);

  QMenu* settings_menu = bar->addMenu(QStringLiteral("设置"));
  settings_menu->addAction(QStringLiteral("⚙\uFE0F API 设置"), this, [this] { _show_config(); });

  QMenu* developer_menu = bar->addMenu(QStringLiteral("开发者"));
  developer_menu->addAction(QStringLiteral("🔌 插件管理"), this, [this] { _show_plugin_manager(); });
  developer_menu->addSeparator();
  developer_menu->addAction(QStringLiteral("📖 插件开发文档"), this, [this] { _open_plugin_docs(); });

  bar->addAction(QStringLiteral("💰 捐赠"), this, [this] { _show_donate(); });

  QMenu* help_menu = bar->addMenu(QStringLiteral("帮助"));
  help_menu->addAction(QStringLiteral("📖 使用说明"), this, [this] { _show_help(); });
  help_menu->addSeparator();
  help_menu->addAction(QStringLiteral("ℹ\uFE0F 关于"), this, [this] { _show_about(); });
}

QWidget* AgentGUI::build_input_strip() {
  auto* strip = new QWidget;
  strip->setObjectName(QStringLiteral("inputStrip"));
  strip->setAttribute(Qt::WA_StyledBackground);
  strip->setStyleSheet(input_strip_style_sheet());
  strip->setFixedHeight(kInputStripHeight);
  auto* column = new QVBoxLayout(strip);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* border = new QFrame(strip);
  border->setObjectName(QStringLiteral("inputBorder"));
  border->setFixedHeight(1);
  column->addWidget(border);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(15, 10, 15, 10);
  row->setSpacing(10);
  user_input_ = new InputBox(strip);
  user_input_->setFont(fonts_.input);
  user_input_->on_enter = [this] { _send_or_abort(); };
  user_input_->on_ctrl_enter = [this] { _send(); };
  user_input_->on_key_release = [this] { _auto_resize_input(); };
  row->addWidget(user_input_, 1);

  send_btn_ = new QPushButton(QString::fromUtf8(kSendText), strip);
  send_btn_->setObjectName(QStringLiteral("sendButton"));
  send_btn_->setFont(fonts_.send_button);
  send_btn_->setCursor(Qt::PointingHandCursor);
  send_btn_->setFocusPolicy(Qt::NoFocus);
  send_btn_->setProperty("busy", false);
  connect(send_btn_, &QPushButton::clicked, this, [this] { _send_or_abort(); });
  row->addWidget(send_btn_, 0, Qt::AlignVCenter);
  column->addLayout(row, 1);
  return strip;
}

void AgentGUI::set_busy_look(bool busy) {
  send_btn_->setText(busy ? QStringLiteral("中断") : QString::fromUtf8(kSendText));
  send_btn_->setProperty("busy", busy);
  send_btn_->style()->unpolish(send_btn_);
  send_btn_->style()->polish(send_btn_);
}

void AgentGUI::_send_welcome() {
  append_chat(kAgentRole, welcome_text(model_name_));
}

// ---- bubbles ----

void AgentGUI::append_chat(const std::string& role, const std::string& text) {
  root_->after(0, [this, role, text] { add_chat_row(role, text); });
}

void AgentGUI::append_thinking() {
  root_->after(0, [this] { add_thinking_row(); });
}

void AgentGUI::add_chat_row(const std::string& role, const std::string& text) {
  const BubbleRole bubble_role = role == kAgentRole ? BubbleRole::agent : BubbleRole::user;
  MessageRow* row = chat_area_->add_row(bubble_role, fonts_, now_as_hours_minutes());
  auto* bubble = new TextBubble(bubble_role, *tag_formats_);
  row->set_content(bubble);
  current_message_widget_ = bubble;
  if (!text.empty()) {
    if (bubble_role == BubbleRole::agent) {
      _render_markdown(*bubble, text);
    } else {
      bubble->append_plain(text);
    }
    bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
    bubble->scroll_to_end();
  }
  chat_area_->follow_new_content(bubble);
}

void AgentGUI::add_thinking_row() {
  MessageRow* row = chat_area_->add_row(BubbleRole::agent, fonts_, now_as_hours_minutes());
  QLabel* label = make_thinking_label(fonts_);
  row->set_content(label);
  current_message_widget_ = label;
  chat_area_->follow_new_content(label);
}

void AgentGUI::update_thinking_to_message(const std::string& text) {
  QLabel* label = current_thinking_label();
  if (label == nullptr) return;
  auto* row = qobject_cast<MessageRow*>(label->parentWidget()->parentWidget());
  auto* bubble = new TextBubble(BubbleRole::agent, *tag_formats_);
  row->set_content(bubble);
  if (!text.empty()) {
    _render_markdown(*bubble, text);
    bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
  }
  current_message_widget_ = bubble;
}

void AgentGUI::_render_markdown(TextBubble& text_widget, const std::string& content) {
  text_widget.set_runs(render_markdown_runs(content));
}

TextBubble* AgentGUI::current_text_bubble() const {
  return qobject_cast<TextBubble*>(current_message_widget_.data());
}

QLabel* AgentGUI::current_thinking_label() const {
  QWidget* widget = current_message_widget_.data();
  return is_thinking_label(widget) ? qobject_cast<QLabel*>(widget) : nullptr;
}

// ---- wheel and input ----

void AgentGUI::_on_mousewheel(int delta) {
  chat_area_->scroll_units(-delta / 120);
}

bool AgentGUI::eventFilter(QObject* watched, QEvent* event) {
  // Each wheel turn reaches the window first and then its widgets; acting at the window sees it once.
  if (event->type() == QEvent::Wheel && watched->isWindowType()) {
    _on_mousewheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
  }
  return QMainWindow::eventFilter(watched, event);
}

void AgentGUI::_auto_resize_input() {
  user_input_->resize_to_text();
}

}  // namespace quorvel::gui
