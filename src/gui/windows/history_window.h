#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/history/history_store.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvel::gui {

class Dialogs;

// The stored conversations: pinned first, then the newest, with title, date and message count; a
// search over titles and messages as the user types; and what can be done to the selected one.
// A store that cannot be used is said with its reason instead of a list. UI thread.
class HistoryWindow : public QWidget {
  Q_OBJECT

 public:
  enum class ExportFormat { markdown, json };
  // Asks the main window to continue a conversation; false when it cannot now.
  using OpenConversation = std::function<bool(history::ConversationId)>;

  static constexpr int kSearchDelayMs = 250;
  static constexpr std::size_t kListLimit = 500;

  HistoryWindow(QWidget* parent, std::shared_ptr<history::HistoryStore> store, Dialogs& dialogs,
                OpenConversation open_conversation);

  // Fills the list again: the search field's matches, or every conversation when it is empty.
  void refresh();
  // The counts, dates and titles of the listed conversations brought up to date, in place while the
  // list keeps its order (the selection and the scrolling stay); otherwise filled again.
  void update_counts();
  // The selected conversation's id, if one is.
  std::optional<history::ConversationId> selected() const;
  void select(history::ConversationId id);

  void open_selected();
  void rename_selected();
  void toggle_pin_selected();
  void remove_selected();
  void export_selected(ExportFormat format);

  QLineEdit* search_field() const { return search_field_; }
  QTreeWidget* list() const { return list_; }
  QLabel* unavailable_label() const { return unavailable_label_; }
  // What the selected conversation's model requests used, all of them added up.
  QLabel* usage_label() const { return usage_label_; }
  // The debounce of typing; running while a search waits.
  const QTimer& search_timer() const { return search_timer_; }

 private:
  void build_list_ui();
  void build_unavailable_ui(const std::string& reason);
  // Runs `work` against the store; a failure is shown in an error box and refreshes nothing.
  bool attempt(const std::function<void()>& work);
  std::optional<history::ConversationSummary> selected_summary() const;
  // The search field's matches, or every conversation; nothing when the store failed (said).
  std::optional<std::vector<history::ConversationSummary>> listed();
  static void show_in(QTreeWidgetItem& item, const history::ConversationSummary& conversation);
  void show_selected_usage();

  std::shared_ptr<history::HistoryStore> store_;
  Dialogs& dialogs_;
  OpenConversation open_conversation_;
  QTimer search_timer_;
  QLineEdit* search_field_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* unavailable_label_ = nullptr;
  QLabel* usage_label_ = nullptr;
  std::vector<history::ConversationSummary> shown_;
};

}  // namespace quorvel::gui
