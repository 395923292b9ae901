/*
 * Backs the terminal's stored-conversation commands and the history warnings around its turns. The
 * list and search commands share one line printer, while export first turns its text argument into
 * an id and then looks up the conversation. Each command catches HistoryError itself, so a store
 * failure becomes status 1 instead of leaving the function.
 */
#include "cli_history.h"

#include <charconv>
#include <cstdio>
#include <iostream>

#include "core/history/history_export.h"
#include "core/history/history_location.h"

namespace quorvel::cli {

namespace {

void print_lines(const std::vector<history::ConversationSummary>& conversations) {
  for (const history::ConversationSummary& conversation : conversations) {
    std::cout << conversation.id << "  " << history::local_time_text(conversation.updated) << "  "
              << (conversation.title.empty() ? "(无标题)" : conversation.title) << "\n";
  }
  std::cout.flush();
}

// Accepts a whole positive decimal number: "12" gives 12, but "12x" stops before the end, "0" and
// "-3" fail the sign test, and empty or overflowing text sets an error.
std::optional<history::ConversationId> parse_id(const std::string& text) {
  history::ConversationId id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

}  // namespace

int list_conversations(history::HistoryStore& store) {
  try {
    print_lines(store.list(SIZE_MAX));
    return 0;
  } catch (const history::HistoryError& error) {
    std::cerr << "❌ " << error.what() << std::endl;
    return 1;
  }
}

int search_conversations(history::HistoryStore& store, const std::string& text) {
  try {
    print_lines(store.search(text, SIZE_MAX));
    return 0;
  } catch (const history::HistoryError& error) {
    std::cerr << "❌ " << error.what() << std::endl;
    return 1;
  }
}

int export_conversation(history::HistoryStore& store, const std::string& id_text) {
  const std::optional<history::ConversationId> id = parse_id(id_text);
  if (!id) {
    std::cerr << "❌ 会话编号无效: " << id_text << std::endl;
    // A malformed id returns 2; a well-formed id with no conversation returns 1, like a store
    // failure.
    return 2;
  }
  try {
    const std::optional<history::ConversationSummary> conversation = store.conversation(*id);
    if (!conversation) {
      std::cerr << "❌ 没有编号为 " << *id << " 的会话" << std::endl;
      return 1;
    }
    // The messages are read before anything is printed, so a HistoryError here leaves no partial
    // document on stdout.
    std::cout << history::to_markdown(*conversation, store.all_messages(*id));
    std::cout.flush();
    return 0;
  } catch (const history::HistoryError& error) {
    std::cerr << "❌ " << error.what() << std::endl;
    return 1;
  }
}

std::shared_ptr<history::HistoryStore> open_history() {
  auto store = history::HistoryStore::open(history::default_history_file());
  if (store->moved_aside()) {
    std::cerr << "⚠️ 历史记录文件已损坏，已移到 " << store->moved_aside()->string()
              << "，并新建了历史记录" << std::endl;
  }
  return store;
}

void warn_if_unavailable(const history::HistoryStore& store) {
  if (!store.available())
    std::cerr << "⚠️ 会话历史不可用，本次不保存会话: " << store.unavailable_reason()
              << std::endl;
}

LogCallback history_warnings() {
  // Captures nothing, so a recorder can keep the callback after the caller has returned; the level
  // is dropped.
  return [](const std::string& message, const std::string&) { std::cerr << message << std::endl; };
}

}  // namespace quorvel::cli
