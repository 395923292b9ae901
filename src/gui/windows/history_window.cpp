#include "gui/windows/history_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <fstream>

#include "core/history/history_export.h"
#include "core/history/usage_totals.h"
#include "core/util/json.h"
#include "gui/dialogs/dialogs.h"

namespace quorvel::gui {

namespace {

constexpr const char* kWindowTitle = "📚 会话历史";
constexpr const char* kNoStore = "没有打开历史记录";

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The pinned mark stands before the title, so the user sees why it is on top.
QString shown_title(const history::ConversationSummary& conversation) {
  const QString title = conversation.title.empty() ? QStringLiteral("（无标题）") : qs(conversation.title);
  return conversation.pinned ? QStringLiteral("📌 ") + title : title;
}

bool write_file(const QString& path, const std::string& content) {
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

HistoryWindow::HistoryWindow(QWidget* parent, std::shared_ptr<history::HistoryStore> store, Dialogs& dialogs,
                             OpenConversation open_conversation)
    : QWidget(parent, Qt::Window),
      store_(std::move(store)),
      dialogs_(dialogs),
      open_conversation_(std::move(open_conversation)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  resize(640, 480);
  if (!store_ || !store_->available()) {
    build_unavailable_ui(store_ ? store_->unavailable_reason() : kNoStore);
    return;
  }
  build_list_ui();
  refresh();
}

void HistoryWindow::build_unavailable_ui(const std::string& reason) {
  auto* layout = new QVBoxLayout(this);
  unavailable_label_ = new QLabel(QStringLiteral("会话历史不可用：") + qs(reason), this);
  unavailable_label_->setWordWrap(true);
  unavailable_label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(unavailable_label_);
}

void HistoryWindow::build_list_ui() {
  auto* layout = new QVBoxLayout(this);
  search_field_ = new QLineEdit(this);
  search_field_->setPlaceholderText(QStringLiteral("🔍 搜索标题和消息"));
  search_field_->setClearButtonEnabled(true);
  layout->addWidget(search_field_);
  // Each key restarts the wait, so a search runs once the user pauses.
  search_timer_.setSingleShot(true);
  search_timer_.setInterval(kSearchDelayMs);
  connect(search_field_, &QLineEdit::textChanged, &search_timer_, qOverload<>(&QTimer::start));
  connect(&search_timer_, &QTimer::timeout, this, [this] { refresh(); });

  list_ = new QTreeWidget(this);
  list_->setColumnCount(3);
  list_->setHeaderLabels({QStringLiteral("标题"), QStringLiteral("日期"), QStringLiteral("消息数")});
  list_->setRootIsDecorated(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->header()->setStretchLastSection(false);
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(list_, &QTreeWidget::itemActivated, this, [this] { open_selected(); });
  layout->addWidget(list_, 1);
  usage_label_ = new QLabel(this);
  usage_label_->setObjectName(QStringLiteral("conversationUsage"));
  usage_label_->setWordWrap(true);
  usage_label_->setTextFormat(Qt::PlainText);
  usage_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  usage_label_->setStyleSheet(QStringLiteral("color: #666666;"));
  layout->addWidget(usage_label_);
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { show_selected_usage(); });

  auto* buttons = new QHBoxLayout;
  const auto add = [this, buttons](const QString& text, std::function<void()> act) {
    auto* button = new QPushButton(text, this);
    connect(button, &QPushButton::clicked, this, act);
    buttons->addWidget(button);
    auto* action = new QAction(text, list_);
    connect(action, &QAction::triggered, this, act);
    list_->addAction(action);
  };
  add(QStringLiteral("打开"), [this] { open_selected(); });
  add(QStringLiteral("重命名"), [this] { rename_selected(); });
  add(QStringLiteral("置顶/取消置顶"), [this] { toggle_pin_selected(); });
  add(QStringLiteral("删除"), [this] { remove_selected(); });
  add(QStringLiteral("导出 Markdown"), [this] { export_selected(ExportFormat::markdown); });
  add(QStringLiteral("导出 JSON"), [this] { export_selected(ExportFormat::json); });
  layout->addLayout(buttons);
}

std::optional<std::vector<history::ConversationSummary>> HistoryWindow::listed() {
  const std::string query = search_field_->text().trimmed().toStdString();
  std::vector<history::ConversationSummary> found;
  if (!attempt([&] { found = query.empty() ? store_->list(kListLimit) : store_->search(query, kListLimit); }))
    return std::nullopt;
  return found;
}

void HistoryWindow::show_in(QTreeWidgetItem& item, const history::ConversationSummary& conversation) {
  item.setText(0, shown_title(conversation));
  item.setText(1, qs(history::local_time_text(conversation.updated)));
  item.setText(2, QString::number(conversation.message_count));
  item.setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  item.setData(0, Qt::UserRole, QVariant::fromValue<qint64>(conversation.id));
}

void HistoryWindow::refresh() {
  if (list_ == nullptr) return;
  search_timer_.stop();
  const std::optional<history::ConversationId> keep = selected();
  std::optional<std::vector<history::ConversationSummary>> found = listed();
  if (!found) return;
  shown_ = std::move(*found);
  list_->clear();
  for (const history::ConversationSummary& conversation : shown_)
    show_in(*new QTreeWidgetItem(list_), conversation);
  list_->resizeColumnToContents(1);
  list_->resizeColumnToContents(2);
  if (keep) select(*keep);
}

void HistoryWindow::update_counts() {
  if (list_ == nullptr) return;
  // A search the user is still typing runs when they pause, as it would have.
  if (search_timer_.isActive()) return;
  std::optional<std::vector<history::ConversationSummary>> found = listed();
  if (!found) return;
  const bool same_order = found->size() == shown_.size() &&
                          std::equal(found->begin(), found->end(), shown_.begin(),
                                     [](const auto& now, const auto& before) { return now.id == before.id; });
  if (!same_order) {
    refresh();
    return;
  }
  shown_ = std::move(*found);
  for (std::size_t row = 0; row < shown_.size(); ++row)
    show_in(*list_->topLevelItem(static_cast<int>(row)), shown_[row]);
  list_->resizeColumnToContents(2);
  // A turn of the selected conversation may just have ended.
  show_selected_usage();
}

void HistoryWindow::show_selected_usage() {
  if (usage_label_ == nullptr) return;
  const std::optional<history::ConversationId> id = selected();
  if (!id) {
    usage_label_->clear();
    return;
  }
  try {
    const UsageCounts counts = history::conversation_usage(*store_, *id);
    usage_label_->setText(
        counts.requests == 0
            ? QStringLiteral("本对话用量：没有记录")
            : QStringLiteral("本对话用量（%1 次请求）：%2").arg(counts.requests).arg(qs(usage_line(counts))));
  } catch (const std::exception& error) {
    // Only a figure is missing: said where it would stand, with no box over the list.
    usage_label_->setText(QStringLiteral("本对话用量：读取失败（%1）").arg(qs(error.what())));
  }
}

std::optional<history::ConversationId> HistoryWindow::selected() const {
  if (list_ == nullptr || list_->currentItem() == nullptr) return std::nullopt;
  return list_->currentItem()->data(0, Qt::UserRole).value<qint64>();
}

void HistoryWindow::select(history::ConversationId id) {
  if (list_ == nullptr) return;
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (item->data(0, Qt::UserRole).value<qint64>() == id) list_->setCurrentItem(item);
  }
}

std::optional<history::ConversationSummary> HistoryWindow::selected_summary() const {
  const std::optional<history::ConversationId> id = selected();
  if (!id) return std::nullopt;
  for (const history::ConversationSummary& conversation : shown_) {
    if (conversation.id == *id) return conversation;
  }
  return std::nullopt;
}

bool HistoryWindow::attempt(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const std::exception& error) {
    dialogs_.error(this, QStringLiteral("会话历史"), QString::fromUtf8(error.what()));
    return false;
  }
}

void HistoryWindow::open_selected() {
  const std::optional<history::ConversationId> id = selected();
  if (!id || !open_conversation_) return;
  // Found by a search: the conversation opens on the branch that holds the text.
  const std::string query = search_field_->text().trimmed().toStdString();
  if (!query.empty() && !attempt([&] {
        const std::optional<history::MessageId> found = store_->find_message(*id, query);
        if (found && !store_->on_current_branch(*id, *found)) store_->switch_to(*id, *found);
      }))
    return;
  open_conversation_(*id);
}

void HistoryWindow::rename_selected() {
  const std::optional<history::ConversationSummary> conversation = selected_summary();
  if (!conversation) return;
  const std::optional<QString> title =
      dialogs_.ask_text(this, QStringLiteral("重命名"), QStringLiteral("新标题："), qs(conversation->title));
  if (!title || title->trimmed().isEmpty()) return;
  if (attempt([&] { store_->rename(conversation->id, title->trimmed().toStdString()); })) refresh();
}

void HistoryWindow::toggle_pin_selected() {
  const std::optional<history::ConversationSummary> conversation = selected_summary();
  if (!conversation) return;
  if (attempt([&] { store_->set_pinned(conversation->id, !conversation->pinned); })) refresh();
}

void HistoryWindow::remove_selected() {
  const std::optional<history::ConversationSummary> conversation = selected_summary();
  if (!conversation) return;
  const QString question =
      QStringLiteral("确定要删除会话「%1」吗？删除后无法恢复。").arg(shown_title(*conversation));
  if (!dialogs_.ask_yes_no(this, QStringLiteral("确认删除"), question)) return;
  if (attempt([&] { store_->remove(conversation->id); })) refresh();
}

void HistoryWindow::export_selected(ExportFormat format) {
  const std::optional<history::ConversationSummary> conversation = selected_summary();
  if (!conversation) return;
  const bool markdown = format == ExportFormat::markdown;
  const QString suggested =
      (conversation->title.empty() ? QStringLiteral("conversation") : qs(conversation->title))
          .replace(QLatin1Char('/'), QLatin1Char('_')) +
      (markdown ? QStringLiteral(".md") : QStringLiteral(".json"));
  const QString path = dialogs_.save_file(
      this, markdown ? QStringLiteral("导出 Markdown") : QStringLiteral("导出 JSON"), suggested,
      {markdown ? QStringLiteral("Markdown 文件 (*.md)") : QStringLiteral("JSON 文件 (*.json)")});
  if (path.isEmpty()) return;
  std::string content;
  if (!attempt([&] {
        const std::vector<history::StoredMessage> messages = store_->all_messages(conversation->id);
        content = markdown ? history::to_markdown(*conversation, messages)
                           : to_pretty_json(history::to_json(*conversation, messages,
                                                             store_->every_branch(conversation->id))) +
                                 "\n";
      }))
    return;
  if (!write_file(path, content)) {
    dialogs_.error(this, QStringLiteral("导出失败"), QStringLiteral("无法写入文件：") + path);
    return;
  }
  dialogs_.information(this, QStringLiteral("导出完成"), QStringLiteral("已导出到 ") + path);
}

}  // namespace quorvel::gui
