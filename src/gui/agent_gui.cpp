#include "gui/agent_gui.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <condition_variable>
#include <mutex>

#include "core/config/app_config.h"
#include "core/config/key_store.h"
#include "core/config/model_options.h"
#include "core/mcp/mcp_config_file.h"
#include "core/mcp/mcp_servers_beside.h"
#include "core/permissions/permission_store.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/util/exit_joined_threads.h"
#include "gui/chat_view/attachment_tray.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/context_meter.h"
#include "gui/chat_view/input_box.h"
#include "gui/conversation/attaching.h"
#include "gui/qt_root_window.h"
#include "media/qt_image_preparer.h"

namespace quorvel::gui {

namespace {

constexpr const char* kWindowTitle = "AI Agent";
constexpr int kInputStripHeight = 100;
constexpr const char* kInputPlaceholder = "输入消息，Enter 发送，Shift+Enter 换行";
constexpr const char* kThinkText = "深度思考";
constexpr const char* kAttachText = "📎";
constexpr const char* kAttachTip = "添加附件：选择文件，也可以把文件拖进窗口，或粘贴文件、截图";
constexpr const char* kAttachDialogTitle = "选择要附加的文件";
constexpr const char* kDropHintText = "松开鼠标，把文件添加为附件";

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
             "QPushButton#sendButton[busy=\"true\"]:hover { background: #cc0000; }"
             "QPushButton#sendButton:disabled { background: #a6dcbc; }"
             "QPushButton#thinkButton { background: %3; color: #333; border: 1px solid %2; padding: 7px "
             "12px; }"
             "QPushButton#thinkButton:hover { border-color: %4; }"
             "QPushButton#thinkButton:checked { background: #e6f8ee; color: %4; border-color: %4; }"
             "QPushButton#thinkButton:checked:hover { background: #d5f3e2; }"
             "QPushButton#attachButton { background: transparent; border: 1px solid transparent; padding: "
             "6px; }"
             "QPushButton#attachButton:hover { background: %3; border-color: %2; }"
             "QScrollArea#attachmentScroller, QWidget#attachmentChipRow { background: transparent; }")
      .arg(QLatin1String(colors::kBgApp), QLatin1String(colors::kBorder), QLatin1String(colors::kInputBg),
           QLatin1String(colors::kAccent), QLatin1String(colors::kAccentHover));
}

std::string welcome_text(const std::string& model_name) {
  return "你好！我是你的 AI 助手。\n\n请点击设置-API设置，设置模型和key。\n\n当前模型：" + model_name +
         "\n我可以帮你写代码、查资料、管文件。\n\n直接输入指令开始吧！👇";
}

}  // namespace

AgentGUI::AgentGUI(ModelEndpoint endpoint, AgentGuiOptions options)
    : settings_(EngineSettings::read(
          options.config_file.empty() ? config_file_path() : std::move(options.config_file),
          std::move(endpoint))),
      front_end_(std::move(options.engine)),
      model_catalog_(std::move(options.model_catalog)),
      dialogs_(options.dialogs ? std::move(options.dialogs) : std::make_shared<MessageBoxDialogs>()),
      history_(std::move(options.history)),
      key_store_(std::move(options.key_store)),
      engine_builds_(std::make_shared<EngineBuilds>()),
      file_opener_(options.file_opener ? std::move(options.file_opener) : system_file_opener()) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  resize(900, 650);
  setMinimumSize(600, 450);
  QPalette look = palette();
  look.setColor(QPalette::Window, QColor(colors::kBgApp));
  setPalette(look);
  // Files dropped anywhere on the window are attached, not only on the input.
  setAcceptDrops(true);
  root_ = std::make_shared<QtRootWindow>(this, dialogs_);

  // The keyring when neither the start nor config.json holds a key.
  std::string keyring_problem;
  key_in_keyring_ =
      take_missing_key_from(key_store_.get(), settings_.endpoint, &keyring_problem) == KeySource::keyring;

  // The log must be ready before the engine: plugins log while they load.
  run_log_ = std::make_unique<RunLog>(root_, fonts_, *this);
  if (!keyring_problem.empty())
    add_log("⚠️ 无法读取系统钥匙串: " + keyring_problem, level::kWarning);
  if (!settings_.model_options_problem.empty())
    add_log("⚠️ " + settings_.model_options_problem, level::kWarning);
  // Its cards are made by posts, which run only while the window is there, after the chat area exists.
  approver_ = std::make_shared<WindowApprover>(
      root_, [this](const ApprovalRequest& request, ApprovalCard::AnswerHandler on_answer) {
        return bubbles_->add_approval_card(request, std::move(on_answer));
      });
  front_end_.log = run_log_->callback();
  front_end_.root_window = root_;
  front_end_.approver = approver_;
  if (!front_end_.image_preparer) front_end_.image_preparer = std::make_shared<media::QtImagePreparer>();

  _setup_ui();
  start_engine_build();
  _send_welcome();
}

// The engine builds under way: the window waits for them as it goes, so that nothing it handed them
// (its plugin environment above all) is used after it.
struct AgentGUI::EngineBuilds {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;

  void started() {
    const std::lock_guard lock(mutex);
    ++running;
  }
  void finished() {
    const std::lock_guard lock(mutex);
    --running;
    ended.notify_all();
  }
  void wait_for_all() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [this] { return running == 0; });
  }
};

AgentGUI::~AgentGUI() {
  qApp->removeEventFilter(this);
  // Files still being attached finish on their threads; their posts are dropped below.
  // Posts still queued, a running worker's and a loading engine's included, are dropped from here on.
  root_->detach();
  // At most the load limit of a plugin still loading: the program would wait for it at exit anyway.
  engine_builds_->wait_for_all();
}

std::shared_ptr<McpHub> AgentGUI::start_mcp_servers() {
  std::shared_ptr<McpHub> hub = start_mcp_servers_beside(settings_.config_file, run_log_->callback());
  if (hub) {
    // Called on the servers' threads; the root drops the post once the window is gone.
    hub->on_change([root = root_, this] { root->after(0, [this] { Q_EMIT mcp_servers_changed(); }); });
  }
  mcp_servers_ = hub;
  return hub;
}

void AgentGUI::start_engine_build() {
  permissions_ = PermissionStore::open(permissions_file_beside(settings_.config_file), run_log_->callback());
  if (auto* banner = findChild<QLabel*>(QStringLiteral("permissionsBanner")))
    show_permissions_problem(*banner);
  // Every engine starts the servers of mcp.json afresh, so an edited file takes effect with it.
  EngineServices services;
  services.permissions = permissions_;
  services.mcp_servers = start_mcp_servers();
  conversation_->use_engine(nullptr);

  // A plugin may take its whole load limit: the window goes on meanwhile. The errors logged while
  // the plugins load are the plugins' own, shown above the chat once the engine is there.
  struct Problems {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  auto problems = std::make_shared<Problems>();
  FrontEndParts front_end = front_end_;
  front_end.log = [problems, log = front_end_.log](const std::string& message, const std::string& level) {
    if (level == level::kError) {
      const std::lock_guard lock(problems->mutex);
      problems->lines.push_back(message);
    }
    if (log) log(message, level);
  };
  const std::uint64_t build = ++engine_build_;
  engine_builds_->started();
  run_joined_at_exit([this, build, builds = engine_builds_, root = root_, settings = settings_,
                      front_end = std::move(front_end), services = std::move(services), problems]() mutable {
    {
      std::shared_ptr<AgentEngine> engine = quorvel::build_engine(settings, front_end, std::move(services));
      std::vector<std::string> lines;
      {
        const std::lock_guard lock(problems->mutex);
        lines = problems->lines;
      }
      // Dropped by the root once the window is gone; the engine then goes with the post, here.
      root->after(0, [this, build, engine = std::move(engine), lines = std::move(lines)]() mutable {
        use_built_engine(build, std::move(engine), std::move(lines));
      });
      front_end = FrontEndParts();
      settings = EngineSettings();
    }
    builds->finished();
  });
}

void AgentGUI::use_built_engine(std::uint64_t build, std::shared_ptr<AgentEngine> engine,
                                std::vector<std::string> problems) {
  if (build != engine_build_) return;
  // What changed while the plugins loaded: the thinking toggle, a restart of the servers.
  ModelOptions options = engine->model_options();
  options.thinking = settings_.model_options.thinking;
  engine->set_model_options(std::move(options));
  if (engine->mcp_servers() != mcp_servers_) engine->replace_mcp_servers(mcp_servers_);
  show_plugin_problems(problems);
  conversation_->use_engine(std::move(engine));
}

void AgentGUI::show_plugin_problems(const std::vector<std::string>& problems) {
  auto* banner = findChild<QLabel*>(QStringLiteral("pluginProblemsBanner"));
  if (banner == nullptr) return;
  std::string text = "⚠️ 有插件未能加载，已跳过（详见运行日志）：";
  for (const std::string& line : problems) text += "\n" + line;
  banner->setText(QString::fromStdString(text));
  banner->setVisible(!problems.empty());
}

PluginList AgentGUI::loaded_plugins() const {
  return engine() ? engine()->plugins() : PluginList{};
}

void AgentGUI::restart_mcp_servers() {
  start_mcp_servers();
  // A loading engine takes the new servers when it is there.
  if (engine()) engine()->replace_mcp_servers(mcp_servers_);
  Q_EMIT mcp_servers_changed();
}

void AgentGUI::on_mcp_servers_changed(QObject& receiver, std::function<void()> listener) {
  connect(this, &AgentGUI::mcp_servers_changed, &receiver, std::move(listener));
}

std::filesystem::path AgentGUI::mcp_file() const {
  return mcp_file_beside(settings_.config_file);
}

void AgentGUI::show_permissions_problem(QLabel& banner) const {
  const std::optional<std::string> notice = permissions_ ? permissions_->problem_notice() : std::nullopt;
  banner.setText(QString::fromStdString("⚠️ " + notice.value_or("")));
  banner.setVisible(notice.has_value());
}

void AgentGUI::_setup_ui() {
  build_menus();
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralArea"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* banner = new QLabel(central);
  banner->setObjectName(QStringLiteral("permissionsBanner"));
  banner->setWordWrap(true);
  banner->setStyleSheet(QStringLiteral("background: #fff3cd; color: #664d03; padding: 8px 12px;"));
  show_permissions_problem(*banner);
  layout->addWidget(banner);
  auto* plugin_banner = new QLabel(central);
  plugin_banner->setObjectName(QStringLiteral("pluginProblemsBanner"));
  plugin_banner->setWordWrap(true);
  plugin_banner->setStyleSheet(QStringLiteral("background: #fdecea; color: #842029; padding: 8px 12px;"));
  plugin_banner->setVisible(false);
  layout->addWidget(plugin_banner);
  chat_area_ = new ChatArea(central);
  chat_area_->on_reached_top = [this] { show_earlier_messages(); };
  layout->addWidget(chat_area_, 1);
  // Shown over the chat during a drag; the pointer passes through it to what lies below.
  drop_hint_ = new QLabel(QString::fromUtf8(kDropHintText), chat_area_);
  drop_hint_->setObjectName(QStringLiteral("dropHint"));
  drop_hint_->setAlignment(Qt::AlignCenter);
  drop_hint_->setFont(make_font(FontFamily::ui, 14, true));
  drop_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  drop_hint_->setStyleSheet(QStringLiteral("QLabel#dropHint { background: rgba(7, 193, 96, 36); color: %1;"
                                           " border: 2px dashed %1; border-radius: 10px; }")
                                .arg(QLatin1String(colors::kAccent)));
  drop_hint_->hide();
  layout->addWidget(build_input_strip());
  setCentralWidget(central);
  bubbles_ = std::make_unique<ChatBubbles>(*chat_area_, fonts_, root_);
  bubbles_->set_file_access([] { return workspace_dir(); }, file_opener_);
  conversation_ = std::make_unique<ConversationFlow>(
      ConversationFlow::Controls{*this, *user_input_, *send_btn_, *attachment_tray_}, *bubbles_, root_,
      *dialogs_, run_log_->callback());
  conversation_->on_history_changed = [this] { refresh_open_history(); };
  conversation_->on_usage = [this](const UsageCounts& turn) { context_meter_->show_usage(turn); };
  conversation_->on_turn_ended = [this] { turn_ended(); };
  ChatBubbles::RowActions actions;
  actions.regenerate = [this](MessageRow& row) { take_again(row, std::nullopt); };
  actions.edited = [this](MessageRow& row, const std::string& text) { take_again(row, text); };
  actions.switch_version = [this](MessageRow& row, int step) { switch_version(row, step); };
  bubbles_->set_row_actions(std::move(actions));
  // The wheel anywhere in the application scrolls the chat.
  qApp->installEventFilter(this);
  user_input_->setFocus();
}

void AgentGUI::build_menus() {
  QMenuBar* bar = menuBar();
  bar->setStyleSheet(menu_style_sheet());
  QMenu* file_menu = bar->addMenu(QStringLiteral("文件"));
  file_menu->addAction(QStringLiteral("🆕 新对话"), this, [this] { _new_conversation(); })
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  file_menu->addAction(QStringLiteral("📚 会话历史"), this, [this] { _show_history(); })
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  QAction* compact_entry =
      file_menu->addAction(QStringLiteral("📝 压缩对话"), this, [this] { _compact_conversation(); });
  compact_entry->setObjectName(QStringLiteral("compactAction"));
  compact_entry->setToolTip(QStringLiteral("请模型总结较早的对话，此后用摘要代替它们发送，节省上下文"));
  connect(file_menu, &QMenu::aboutToShow, compact_entry, [this, compact_entry] {
    compact_entry->setEnabled(!conversation_->is_thinking() && conversation_->running_workers() == 0);
  });
  file_menu->addSeparator();
  file_menu->addAction(QStringLiteral("📋 查看运行日志"), this, [this] { _toggle_log_window(); })
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  file_menu->addSeparator();
  // Esc itself is taken in keyPressEvent, after the widget with the focus had its turn (an approval
  // card answers Esc itself); the entry only names the key.
  QAction* abort_entry = file_menu->addAction(QStringLiteral("⏹\uFE0F 中断回答\tEsc"), this,
                                              [this] { abort_on_request(); });
  connect(file_menu, &QMenu::aboutToShow, abort_entry,
          [this, abort_entry] { abort_entry->setEnabled(conversation_->is_thinking()); });
  file_menu->addAction(QStringLiteral("❌ 退出"), qApp, &QCoreApplication::quit);

  QMenu* settings_menu = bar->addMenu(QStringLiteral("设置"));
  settings_menu->addAction(QStringLiteral("⚙\uFE0F API 设置"), this, [this] { _show_config(); })
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings_menu->addAction(QStringLiteral("🛡\uFE0F 工具权限"), this, [this] { _show_permissions(); });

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

  // The strip keeps its height for the input and grows by what the attached files need above it.
  attachment_tray_ = new AttachmentTray(fonts_, strip);
  attachment_tray_->on_resized = [this, strip] {
    strip->setFixedHeight(kInputStripHeight +
                          (attachment_tray_->isHidden() ? 0 : attachment_tray_->sizeHint().height()));
  };
  column->addWidget(attachment_tray_);
  attaching_ = std::make_unique<Attaching>(*attachment_tray_, root_, run_log_->callback(),
                                           [] { return workspace_dir(); });

  auto* row = new QHBoxLayout;
  row->setContentsMargins(15, 10, 15, 10);
  row->setSpacing(10);
  user_input_ = new InputBox(strip);
  user_input_->setFont(fonts_.input);
  user_input_->on_enter = [this] { _send_or_abort(); };
  user_input_->on_ctrl_enter = [this] { _send(); };
  user_input_->on_key_release = [this] { _auto_resize_input(); };
  user_input_->on_attachments = [this](const QMimeData& offered) { return attaching_->take(offered); };
  user_input_->setPlaceholderText(QString::fromUtf8(kInputPlaceholder));
  row->addWidget(user_input_, 1);
  // Right of the input, which keeps its place at the strip's left margin.
  row->addWidget(build_attach_button(strip), 0, Qt::AlignVCenter);
  context_meter_ = new ContextMeter(strip);
  row->addWidget(context_meter_);
  row->addWidget(build_think_button(strip), 0, Qt::AlignVCenter);

  send_btn_ = new QPushButton(strip);
  send_btn_->setObjectName(QStringLiteral("sendButton"));
  send_btn_->setFont(fonts_.send_button);
  send_btn_->setCursor(Qt::PointingHandCursor);
  send_btn_->setFocusPolicy(Qt::NoFocus);
  set_busy_look(*send_btn_, false);
  connect(send_btn_, &QPushButton::clicked, this, [this] { _send_or_abort(); });
  row->addWidget(send_btn_, 0, Qt::AlignVCenter);
  column->addLayout(row, 1);
  return strip;
}

QPushButton* AgentGUI::build_attach_button(QWidget* strip) {
  attach_btn_ = new QPushButton(QString::fromUtf8(kAttachText), strip);
  attach_btn_->setObjectName(QStringLiteral("attachButton"));
  attach_btn_->setFont(make_font(FontFamily::emoji, 14));
  attach_btn_->setCursor(Qt::PointingHandCursor);
  attach_btn_->setFocusPolicy(Qt::NoFocus);
  attach_btn_->setToolTip(QString::fromUtf8(kAttachTip));
  connect(attach_btn_, &QPushButton::clicked, this, [this] { _choose_attachments(); });
  return attach_btn_;
}

void AgentGUI::_choose_attachments() {
  const QStringList files = dialogs_->open_files(this, QString::fromUtf8(kAttachDialogTitle));
  if (!files.isEmpty()) attaching_->attach_files(files);
  user_input_->setFocus();
}

QPushButton* AgentGUI::build_think_button(QWidget* strip) {
  think_btn_ = new QPushButton(QString::fromUtf8(kThinkText), strip);
  think_btn_->setObjectName(QStringLiteral("thinkButton"));
  think_btn_->setFont(fonts_.input);
  think_btn_->setCheckable(true);
  think_btn_->setCursor(Qt::PointingHandCursor);
  // The input box keeps the focus, so that typing goes on after a click.
  think_btn_->setFocusPolicy(Qt::NoFocus);
  const ThinkingMode mode = settings_.model_options.thinking;
  think_btn_->setChecked(mode == ThinkingMode::on);
  think_btn_->setToolTip(QString::fromUtf8(mode == ThinkingMode::automatic ? kThinkAutoTip : kThinkTip));
  connect(think_btn_, &QPushButton::toggled, this, [this](bool on) { set_deep_thinking(on); });
  return think_btn_;
}

void AgentGUI::_send_welcome() {
  append_chat(kAgentRole, welcome_text(settings_.endpoint.model_name));
}

// ---- the parts' operations, under the names the window is known by ----

void AgentGUI::append_chat(const std::string& role, const std::string& text) {
  bubbles_->append_chat(role, text);
}

void AgentGUI::append_thinking() {
  bubbles_->append_thinking();
}

void AgentGUI::update_thinking_to_message(const std::string& text) {
  bubbles_->update_thinking_to_message(text);
}

void AgentGUI::_render_markdown(TextBubble& text_widget, const std::string& content) {
  bubbles_->render_markdown(text_widget, content);
}

void AgentGUI::_send_or_abort() {
  conversation_->send_or_abort();
}

void AgentGUI::_send() {
  conversation_->send();
}

void AgentGUI::_reset_ui_after_response() {
  conversation_->reset_ui_after_response();
}

void AgentGUI::add_log(const std::string& msg, const std::string& level) {
  run_log_->add(msg, level);
}

LogCallback AgentGUI::log_callback() const {
  return run_log_->callback();
}

void AgentGUI::_toggle_log_window() {
  run_log_->toggle_window();
}

void AgentGUI::_show_plugin_manager() {
  menu_windows_.show_plugin_manager();
}

void AgentGUI::_open_plugin_docs() {
  menu_windows_.open_plugin_docs();
}

void AgentGUI::_show_help() {
  menu_windows_.show_help();
}

void AgentGUI::_show_about() {
  menu_windows_.show_about();
}

void AgentGUI::_show_donate() {
  menu_windows_.show_donate();
}

void AgentGUI::_show_permissions() {
  menu_windows_.show_permissions();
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
  if (take_drag(watched, event)) return true;
  return QMainWindow::eventFilter(watched, event);
}

bool AgentGUI::take_drag(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop &&
      type != QEvent::DragLeave)
    return false;
  // Taken before the widget under the pointer sees it: the input would type a file's path, a bubble
  // would refuse it.
  const auto* widget = qobject_cast<const QWidget*>(watched);
  if (widget == nullptr || widget->window() != this) return false;
  if (type == QEvent::DragLeave) {
    // Moving from one widget to the next leaves one and enters the other at once: no flicker.
    drop_hint_->hide();
    return false;
  }
  auto* drag = static_cast<QDropEvent*>(event);
  if (drag->mimeData() == nullptr || !offers_attachments(*drag->mimeData())) return false;
  // A copy: a file manager must never take a move as leave to delete the original.
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  if (type == QEvent::Drop) {
    drop_hint_->hide();
    attaching_->take(*drag->mimeData());
  } else if (drop_hint_->isHidden()) {
    drop_hint_->setGeometry(chat_area_->rect().adjusted(12, 12, -12, -12));
    drop_hint_->show();
    drop_hint_->raise();
  }
  return true;
}

void AgentGUI::_auto_resize_input() {
  user_input_->resize_to_text();
}

void AgentGUI::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    abort_on_request();
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void AgentGUI::abort_on_request() {
  // Idle, Esc does nothing: it must never send what is typed.
  if (conversation_->is_thinking()) conversation_->send_or_abort();
}

}  // namespace quorvel::gui
