#include "cli_history.h"

#include <charconv>

#include "core/history/history_export.h"
#include "core/history/history_location.h"
#include "terminal_markdown.h"

namespace quorvel::cli {

namespace {

void print_lines(const std::vector<history::ConversationSummary>& conversations, Streams& streams) {
  std::string lines;
  for (const history::ConversationSummary& conversation : conversations) {
    lines += std::to_string(conversation.id) + "  " + history::local_time_text(conversation.updated) + "  " +
             (conversation.title.empty() ? "(无标题)" : conversation.title) + "\n";
  }
  streams.out.text(lines);
}

std::optional<history::ConversationId> parse_id(const std::string& text) {
  history::ConversationId id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

}  // namespace

int list_conversations(history::HistoryStore& store, Streams& streams) {
  try {
    print_lines(store.list(SIZE_MAX), streams);
    return 0;
  } catch (const history::HistoryError& error) {
    streams.err.line(std::string("❌ ") + error.what());
    return 1;
  }
}

int search_conversations(history::HistoryStore& store, const std::string& text, Streams& streams) {
  try {
    print_lines(store.search(text, SIZE_MAX), streams);
    return 0;
  } catch (const history::HistoryError& error) {
    streams.err.line(std::string("❌ ") + error.what());
    return 1;
  }
}

int export_conversation(history::HistoryStore& store, const std::string& id_text, Streams& streams) {
  const std::optional<history::ConversationId> id = parse_id(id_text);
  if (!id) {
    streams.err.line("❌ 会话编号无效: " + id_text);
    return 2;
  }
  try {
    const std::optional<history::ConversationSummary> conversation = store.conversation(*id);
    if (!conversation) {
      streams.err.line("❌ 没有编号为 " + std::to_string(*id) + " 的会话");
      return 1;
    }
    const std::string markdown = history::to_markdown(*conversation, store.all_messages(*id));
    // Redirected to a file it is the Markdown itself; on a terminal it is read drawn.
    if (streams.out.terminal()) {
      streams.out.own(render_markdown(markdown, {streams.out.colours(), streams.out.columns()}));
    } else {
      streams.out.text(markdown);
    }
    return 0;
  } catch (const history::HistoryError& error) {
    streams.err.line(std::string("❌ ") + error.what());
    return 1;
  }
}

std::shared_ptr<history::HistoryStore> open_history(Streams& streams) {
  auto store = history::HistoryStore::open(history::default_history_file());
  if (store->moved_aside()) {
    streams.err.line("⚠️ 历史记录文件已损坏，已移到 " + store->moved_aside()->string() +
                     "，并新建了历史记录");
  }
  return store;
}

void warn_if_unavailable(const history::HistoryStore& store, Streams& streams) {
  if (!store.available())
    streams.err.line("⚠️ 会话历史不可用，本次不保存会话: " + store.unavailable_reason());
}

std::string conversation_name(const history::ConversationSummary& conversation) {
  return "#" + std::to_string(conversation.id) + "「" +
         (conversation.title.empty() ? std::string("无标题") : conversation.title) + "」";
}

LogCallback history_warnings(std::shared_ptr<Streams> streams) {
  return [streams](const std::string& message, const std::string&) { streams->err.line(message); };
}

}  // namespace quorvel::cli
