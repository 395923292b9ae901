#include "core/history/history_store.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/history/history_schema.h"
#include "core/history/search_query.h"
#include "core/history/sqlite_db.h"
#include "core/history/store_file.h"
#include "core/util/utf8.h"

namespace quorvel::history {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTitleLength = 30;
// Short: a second program waiting on the file is a fault to report, not a queue to join.
constexpr int kBusyTimeoutMs = 200;
// Queries this long are phrases of the trigram index.
constexpr std::size_t kIndexedQueryLength = 3;
// The index finds every message holding a word before the list order picks a page of conversations
// from them. Past this many places the word is common, and a scan in list order fills the page sooner.
constexpr std::int64_t kMostIndexedMatches = 20'000;

// The messages holding a two-character key (?2): those where a trigram of the index begins with it
// (a range of terms), and those that end with it, where no trigram begins.
constexpr const char* kTwoCharacterMatches =
    "SELECT doc FROM messages_fts_instances WHERE term >= ?2 AND term <= ?2 || char(1114111) "
    "UNION ALL SELECT id FROM messages WHERE lower(substr(content, -2)) = ?2";

constexpr const char* kSummaryColumns =
    "c.id, c.title, c.created, c.updated, c.model, c.pinned, "
    "coalesce((SELECT m.position + 1 FROM messages m WHERE m.id = c.leaf_id), 0)";

// The ids of the current branch of conversation ?1, from its last message up.
constexpr const char* kCurrentBranch =
    "WITH RECURSIVE branch(id) AS (SELECT leaf_id FROM conversations WHERE id = ?1 AND leaf_id IS NOT NULL "
    "UNION ALL SELECT m.parent_id FROM messages m JOIN branch b ON m.id = b.id WHERE m.parent_id IS NOT "
    "NULL) ";

// A message and where it stands among its siblings, for read_messages.
constexpr const char* kMessageColumns =
    "m.position, m.message, m.time, m.details, m.id, m.parent_id, "
    "(SELECT count(*) FROM messages s WHERE s.conversation_id = m.conversation_id AND s.parent_id IS "
    "m.parent_id "
    "AND s.id <= m.id), "
    "(SELECT count(*) FROM messages s WHERE s.conversation_id = m.conversation_id AND s.parent_id IS "
    "m.parent_id)";
// After kCurrentBranch: the current branch whole, in no order. The rows are sorted by position once
// they are read, which keeps the messages' texts out of SQLite's sorter.
constexpr const char* kWholeBranch =
    "SELECT m.position, m.message, m.time, m.details, m.id, m.parent_id FROM branch b JOIN messages m ON "
    "m.id = b.id";
// Every message of a conversation grouped by its parent, oldest first in each group: one pass over
// the conversation's index says where each message stands among its siblings, where a count for
// each message would search the index twice per message.
constexpr const char* kSiblingGroups =
    "SELECT parent_id, id FROM messages WHERE conversation_id = ?1 ORDER BY parent_id, id";
constexpr const char* kListOrder = " ORDER BY c.pinned DESC, c.updated DESC, c.id DESC";

Timestamp now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ConversationSummary read_summary(const Statement& row) {
  return {row.integer(0), row.text(1),         row.integer(2), row.integer(3),
          row.text(4),    row.integer(5) != 0, row.integer(6)};
}

std::vector<ConversationSummary> read_summaries(Statement& statement) {
  std::vector<ConversationSummary> summaries;
  while (statement.step()) summaries.push_back(read_summary(statement));
  return summaries;
}

Json parsed_text(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

StoredMessage read_message(const Statement& row) {
  // Most messages have no details: nothing to parse.
  const std::string_view details_text = row.text_view(3);
  Json details = details_text == "{}" ? Json::object() : parsed_text(details_text);
  if (!details.is_object()) details = Json::object();
  StoredMessage message;
  message.position = row.integer(0);
  message.message = parsed_text(row.text_view(1));
  message.details = std::move(details);
  message.time = row.integer(2);
  message.id = row.integer(4);
  if (!row.is_null(5)) message.parent = row.integer(5);
  return message;
}

// Rows of kMessageColumns.
std::vector<StoredMessage> read_messages(Statement& statement) {
  std::vector<StoredMessage> messages;
  while (statement.step()) {
    StoredMessage& message = messages.emplace_back(read_message(statement));
    message.sibling_number = statement.integer(6);
    message.sibling_count = statement.integer(7);
  }
  return messages;
}

// Sets where each of `messages` stands among its siblings from the rows of kSiblingGroups.
void number_siblings(Statement& groups, std::vector<StoredMessage>& messages) {
  std::unordered_map<MessageId, StoredMessage*> by_id;
  for (StoredMessage& message : messages) by_id.emplace(message.id, &message);
  std::optional<std::optional<MessageId>> parent;
  std::int64_t in_group = 0;
  std::vector<StoredMessage*> found_in_group;
  const auto close_group = [&] {
    for (StoredMessage* message : found_in_group) message->sibling_count = in_group;
    found_in_group.clear();
    in_group = 0;
  };
  while (groups.step()) {
    const std::optional<MessageId> this_parent =
        groups.is_null(0) ? std::nullopt : std::optional<MessageId>(groups.integer(0));
    if (parent != this_parent) {
      close_group();
      parent = this_parent;
    }
    ++in_group;
    const auto found = by_id.find(groups.integer(1));
    if (found == by_id.end()) continue;
    found->second->sibling_number = in_group;
    found_in_group.push_back(found->second);
  }
  close_group();
}

// Removes `message` and every message after it on any branch, in one statement.
void remove_from(Connection& db, MessageId message) {
  db.prepare(
        "WITH RECURSIVE below(id) AS (SELECT ?1 UNION ALL SELECT m.id FROM messages m JOIN below b ON "
        "m.parent_id = b.id) DELETE FROM messages WHERE id IN below")
      .bind(1, message)
      .run();
}

void set_leaf(Connection& db, ConversationId conversation, std::optional<MessageId> leaf) {
  Statement statement = db.prepare("UPDATE conversations SET leaf_id = ?2 WHERE id = ?1");
  statement.bind(1, conversation);
  if (leaf) {
    statement.bind(2, *leaf);
  } else {
    statement.bind_null(2);
  }
  statement.run();
}

std::int64_t to_int64(std::size_t value) {
  return static_cast<std::int64_t>(std::min<std::size_t>(value, INT64_MAX));
}

bool more_than_most(Connection& db, const std::string& matches, const std::string& bound) {
  Statement count = db.prepare("SELECT count(*) FROM (" + matches + " LIMIT ?1)");
  count.bind(1, kMostIndexedMatches + 1).bind(2, bound);
  return count.step() && count.integer(0) > kMostIndexedMatches;
}

bool two_character_word_is_common(Connection& db, const std::string& key) {
  return more_than_most(db, kTwoCharacterMatches, key);
}

bool phrase_is_common(Connection& db, const std::string& phrase) {
  return more_than_most(db, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?2", phrase);
}

std::unique_ptr<Connection> open_database(const fs::path& file) {
  auto connection = std::make_unique<Connection>(file);
  connection->set_busy_timeout(kBusyTimeoutMs);
  // Reading the schema is the first touch of the file: a damaged header or schema fails here. A full
  // integrity check would read the whole file (seconds at 1 GiB) on every start; a damaged page found
  // later fails that one call.
  connection->execute("SELECT count(*) FROM sqlite_master");
  connection->execute("PRAGMA foreign_keys = ON");
  if (connection->query_text("PRAGMA journal_mode = WAL") != "wal")
    throw SqliteError(SQLITE_CANTOPEN, "无法切换到 WAL 日志模式");
  // Each commit reaches the log before the call returns, so ending the process (kill -9 too) loses
  // nothing committed; only a power cut may lose the last commits, never the file.
  connection->execute("PRAGMA synchronous = NORMAL");
  migrate(*connection);
  return connection;
}

}  // namespace

std::string title_from(const std::string& first_user_text) {
  // One line, so listings keep one conversation a line.
  std::string line;
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < first_user_text.size()) {
    const char32_t code_point = utf8::decode_next(first_user_text, pos);
    if (utf8::is_space(code_point)) {
      in_space = !line.empty();
      continue;
    }
    if (in_space) line += ' ';
    in_space = false;
    utf8::append(line, code_point);
  }
  return utf8::first_code_points(line, kTitleLength);
}

std::string message_text(const Json& message) {
  if (!message.is_object()) return {};
  const auto content = message.find("content");
  if (content == message.end()) return {};
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return {};
  std::string text;
  for (const Json& part : *content) {
    if (!part.is_object()) continue;
    const auto part_text = part.find("text");
    if (part_text == part.end() || !part_text->is_string()) continue;
    if (!text.empty()) text += "\n";
    text += part_text->get<std::string>();
  }
  return text;
}

std::shared_ptr<HistoryStore> HistoryStore::open(const fs::path& file) {
  std::shared_ptr<HistoryStore> store(new HistoryStore());
  try {
    create_private_directory(file.parent_path());
    store->lock_ = StoreLock::try_acquire(file);
    if (!store->lock_) {
      store->unavailable_reason_ = "另一个正在运行的 Quorvel 正在使用历史记录 (" + file.string() + ")";
      return store;
    }
    create_private_file(file);
    try {
      store->connection_ = open_database(file);
    } catch (const SqliteError& error) {
      if (!error.means_corrupt()) throw;
      store->moved_aside_ = move_aside(file);
      store->connection_ = open_database(file);
    }
  } catch (const std::exception& error) {
    store->connection_.reset();
    store->lock_.reset();
    store->unavailable_reason_ = std::string("无法打开历史记录: ") + error.what();
  }
  return store;
}

HistoryStore::~HistoryStore() = default;

template <typename Work>
auto HistoryStore::locked(Work&& work) {
  const std::lock_guard lock(mutex_);
  if (!connection_) throw HistoryError("历史记录不可用: " + unavailable_reason_);
  try {
    return work(*connection_);
  } catch (const SqliteError& error) {
    throw HistoryError(std::string("历史记录读写失败: ") + error.what());
  }
}

ConversationId HistoryStore::create_conversation(const std::string& model) {
  return locked([&](Connection& db) {
    const Timestamp now = next_time();
    db.cached("INSERT INTO conversations (created, updated, model) VALUES (?1, ?1, ?2)")
        .bind(1, now)
        .bind(2, model)
        .run();
    return db.last_insert_id();
  });
}

void HistoryStore::put_message(ConversationId conversation, std::int64_t position, const Json& message) {
  const std::string role = message.is_object() && message.contains("role") && message["role"].is_string()
                               ? message["role"].get<std::string>()
                               : std::string();
  const std::string text = message_text(message);
  const std::string whole = to_json_text(message);
  locked([&](Connection& db) {
    const Timestamp now = next_time();
    Transaction transaction(db);
    Statement& touch = db.cached(
        "UPDATE conversations SET updated = ?2, "
        "title = CASE WHEN title = '' AND ?3 = 'user' THEN ?4 ELSE title END WHERE id = ?1");
    touch.bind(1, conversation).bind(2, now).bind(3, role).bind(4, title_from(text)).run();
    if (sqlite3_changes(db.handle()) == 0) throw SqliteError(SQLITE_NOTFOUND, "没有这个会话");
    if (const std::optional<MessageId> present = message_at(db, conversation, position)) {
      db.cached("UPDATE messages SET role = ?2, content = ?3, message = ?4, time = ?5 WHERE id = ?1")
          .bind(1, *present)
          .bind(2, role)
          .bind(3, text)
          .bind(4, whole)
          .bind(5, now)
          .run();
    } else {
      const std::optional<MessageId> parent =
          position > 0 ? message_at(db, conversation, position - 1) : std::nullopt;
      if (position > 0 && !parent)
        throw SqliteError(SQLITE_RANGE, "消息位置 " + std::to_string(position) + " 不在当前分支的末尾");
      Statement& insert = db.cached(
          "INSERT INTO messages (conversation_id, parent_id, position, role, content, message, time) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      insert.bind(1, conversation);
      if (parent) {
        insert.bind(2, *parent);
      } else {
        insert.bind_null(2);
      }
      insert.bind(3, position).bind(4, role).bind(5, text).bind(6, whole).bind(7, now).run();
      set_leaf(db, conversation, db.last_insert_id());
    }
    transaction.commit();
  });
}

std::optional<MessageId> HistoryStore::message_at(Connection& db, ConversationId conversation,
                                                  std::int64_t position) {
  // Nearly always the branch's last message or the one after it: no walk down the branch.
  Statement leaf = db.prepare(
      "SELECT m.id, m.position FROM conversations c JOIN messages m ON m.id = c.leaf_id WHERE c.id = ?1");
  leaf.bind(1, conversation);
  if (!leaf.step() || position > leaf.integer(1) || position < 0) return std::nullopt;
  if (position == leaf.integer(1)) return leaf.integer(0);
  Statement walk =
      db.prepare(std::string(kCurrentBranch) +
                 "SELECT m.id FROM messages m JOIN branch b ON m.id = b.id WHERE m.position = ?2");
  walk.bind(1, conversation).bind(2, position);
  if (!walk.step()) return std::nullopt;
  return walk.integer(0);
}

Timestamp HistoryStore::next_time() {
  last_time_ = std::max(now_ms(), last_time_ + 1);
  return last_time_;
}

void HistoryStore::put_message_details(ConversationId conversation, std::int64_t position,
                                       const Json& details) {
  const std::string text = to_json_text(details.is_object() ? details : Json::object());
  locked([&](Connection& db) {
    const std::optional<MessageId> message = message_at(db, conversation, position);
    if (!message) throw SqliteError(SQLITE_NOTFOUND, "没有这条消息");
    db.prepare("UPDATE messages SET details = ?2 WHERE id = ?1").bind(1, *message).bind(2, text).run();
  });
}

void HistoryStore::truncate(ConversationId conversation, std::int64_t position) {
  locked([&](Connection& db) {
    const std::optional<MessageId> first = message_at(db, conversation, position);
    if (!first) return;
    Transaction transaction(db);
    set_leaf(db, conversation, position > 0 ? message_at(db, conversation, position - 1) : std::nullopt);
    remove_from(db, *first);
    transaction.commit();
  });
}

void HistoryStore::cut_branch(ConversationId conversation, std::int64_t length) {
  locked([&](Connection& db) {
    if (length <= 0) {
      set_leaf(db, conversation, std::nullopt);
      return;
    }
    if (const std::optional<MessageId> last = message_at(db, conversation, length - 1))
      set_leaf(db, conversation, *last);
  });
}

void HistoryStore::switch_to(ConversationId conversation, MessageId message) {
  locked([&](Connection& db) {
    // The message written last below it ends a branch: nothing is written before what it follows.
    Statement latest = db.prepare(
        "WITH RECURSIVE below(id) AS (SELECT id FROM messages WHERE id = ?2 AND conversation_id = ?1 "
        "UNION ALL SELECT m.id FROM messages m JOIN below b ON m.parent_id = b.id) "
        "SELECT m.id FROM messages m JOIN below b ON m.id = b.id ORDER BY m.time DESC, m.id DESC LIMIT 1");
    latest.bind(1, conversation).bind(2, message);
    if (!latest.step()) throw SqliteError(SQLITE_NOTFOUND, "没有这条消息");
    set_leaf(db, conversation, latest.integer(0));
  });
}

std::vector<MessageId> HistoryStore::versions_of(ConversationId conversation, MessageId message) {
  return locked([&](Connection& db) {
    Statement statement = db.prepare(
        "SELECT s.id FROM messages m JOIN messages s ON s.conversation_id = m.conversation_id AND "
        "s.parent_id IS m.parent_id WHERE m.id = ?2 AND m.conversation_id = ?1 ORDER BY s.id");
    statement.bind(1, conversation).bind(2, message);
    std::vector<MessageId> ids;
    while (statement.step()) ids.push_back(statement.integer(0));
    return ids;
  });
}

std::optional<MessageId> HistoryStore::find_message(ConversationId conversation, const std::string& text) {
  if (text.empty()) return std::nullopt;
  return locked([&](Connection& db) -> std::optional<MessageId> {
    // The current branch first: a text found there needs no other branch.
    Statement statement = db.prepare(std::string(kCurrentBranch) +
                                     "SELECT m.id FROM messages m WHERE m.conversation_id = ?1 AND "
                                     "m.content LIKE ?2 ESCAPE '\\' "
                                     "ORDER BY m.id IN (SELECT id FROM branch) DESC, m.id LIMIT 1");
    statement.bind(1, conversation).bind(2, contains_pattern(text));
    if (!statement.step()) return std::nullopt;
    return statement.integer(0);
  });
}

bool HistoryStore::on_current_branch(ConversationId conversation, MessageId message) {
  return locked([&](Connection& db) {
    Statement statement = db.prepare(std::string(kCurrentBranch) + "SELECT 1 FROM branch WHERE id = ?2");
    statement.bind(1, conversation).bind(2, message);
    return statement.step();
  });
}

std::vector<ConversationSummary> HistoryStore::list(std::size_t limit, std::size_t offset) {
  return locked([&](Connection& db) {
    Statement statement = db.prepare(std::string("SELECT ") + kSummaryColumns + " FROM conversations c" +
                                     kListOrder + " LIMIT ?1 OFFSET ?2");
    statement.bind(1, to_int64(limit)).bind(2, to_int64(offset));
    return read_summaries(statement);
  });
}

std::vector<ConversationSummary> HistoryStore::search(const std::string& text, std::size_t limit) {
  if (text.empty()) return {};
  const bool long_query = utf8::code_point_count(text) >= kIndexedQueryLength;
  const std::optional<std::string> key = long_query ? std::nullopt : two_character_key(text);
  const std::string phrase = fts_phrase(text);
  return locked([&](Connection& db) {
    // A common word is left to the scan only where the scan finds what the index would.
    const bool phrase_query = long_query && !(folds_alike(text) && phrase_is_common(db, phrase));
    const bool through_key = key && !two_character_word_is_common(db, *key);
    const std::string head = std::string("SELECT ") + kSummaryColumns + " FROM conversations c WHERE ";
    const std::string title_matches = "c.title LIKE ?1 ESCAPE '\\'";
    std::string in_messages;
    if (phrase_query) {
      in_messages =
          "c.id IN (SELECT m.conversation_id FROM messages_fts f JOIN messages m ON m.id = f.rowid "
          "WHERE messages_fts MATCH ?2)";
    } else if (through_key) {
      in_messages = std::string("c.id IN (SELECT m.conversation_id FROM messages m WHERE m.id IN (") +
                    kTwoCharacterMatches + "))";
    } else {
      // One character, or a common word: conversation by conversation in list order, ending as soon
      // as the page is full.
      in_messages =
          "EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND "
          "m.content LIKE ?1 ESCAPE '\\')";
    }
    Statement statement =
        db.prepare(head + "(" + title_matches + " OR " + in_messages + ")" + kListOrder + " LIMIT ?3");
    statement.bind(1, contains_pattern(text));
    if (phrase_query) statement.bind(2, phrase);
    if (through_key) statement.bind(2, *key);
    statement.bind(3, to_int64(limit));
    return read_summaries(statement);
  });
}

std::optional<ConversationSummary> HistoryStore::conversation(ConversationId id) {
  return locked([&](Connection& db) -> std::optional<ConversationSummary> {
    Statement statement =
        db.prepare(std::string("SELECT ") + kSummaryColumns + " FROM conversations c WHERE c.id = ?1");
    statement.bind(1, id);
    if (!statement.step()) return std::nullopt;
    return read_summary(statement);
  });
}

std::optional<ConversationId> HistoryStore::latest_conversation() {
  return locked([&](Connection& db) -> std::optional<ConversationId> {
    Statement statement = db.prepare("SELECT id FROM conversations ORDER BY updated DESC, id DESC LIMIT 1");
    if (!statement.step()) return std::nullopt;
    return statement.integer(0);
  });
}

std::vector<StoredMessage> HistoryStore::messages_before(ConversationId conversation, std::int64_t position,
                                                         std::size_t limit) {
  return locked([&](Connection& db) {
    Statement statement = db.prepare(std::string(kCurrentBranch) + "SELECT " + kMessageColumns +
                                     " FROM messages m JOIN branch b ON m.id = b.id WHERE m.position < ?2 "
                                     "ORDER BY m.position DESC LIMIT ?3");
    statement.bind(1, conversation).bind(2, position).bind(3, to_int64(limit));
    std::vector<StoredMessage> messages = read_messages(statement);
    std::reverse(messages.begin(), messages.end());
    return messages;
  });
}

std::vector<StoredMessage> HistoryStore::all_messages(ConversationId conversation) {
  return locked([&](Connection& db) {
    Statement branch = db.prepare(std::string(kCurrentBranch) + kWholeBranch);
    branch.bind(1, conversation);
    std::vector<StoredMessage> messages;
    while (branch.step()) messages.push_back(read_message(branch));
    Statement groups = db.prepare(kSiblingGroups);
    groups.bind(1, conversation);
    number_siblings(groups, messages);
    std::sort(messages.begin(), messages.end(),
              [](const StoredMessage& a, const StoredMessage& b) { return a.position < b.position; });
    return messages;
  });
}

std::vector<StoredDetails> HistoryStore::details(std::optional<ConversationId> conversation) {
  return locked([&](Connection& db) {
    Statement statement = db.prepare(
        "SELECT conversation_id, time, details FROM messages WHERE details <> '{}' AND (?1 IS NULL OR "
        "conversation_id = ?1) ORDER BY time, conversation_id, position");
    if (conversation) statement.bind(1, *conversation);
    std::vector<StoredDetails> found;
    while (statement.step()) {
      Json details = Json::parse(statement.text(2), nullptr, false);
      if (details.is_object())
        found.push_back({statement.integer(0), statement.integer(1), std::move(details)});
    }
    return found;
  });
}

std::vector<StoredMessage> HistoryStore::every_branch(ConversationId conversation) {
  return locked([&](Connection& db) {
    Statement statement = db.prepare(std::string("SELECT ") + kMessageColumns +
                                     " FROM messages m WHERE m.conversation_id = ?1 ORDER BY m.id");
    statement.bind(1, conversation);
    return read_messages(statement);
  });
}

void HistoryStore::rename(ConversationId conversation, const std::string& title) {
  locked([&](Connection& db) {
    db.prepare("UPDATE conversations SET title = ?2 WHERE id = ?1")
        .bind(1, conversation)
        .bind(2, title)
        .run();
  });
}

void HistoryStore::set_pinned(ConversationId conversation, bool pinned) {
  locked([&](Connection& db) {
    db.prepare("UPDATE conversations SET pinned = ?2 WHERE id = ?1")
        .bind(1, conversation)
        .bind(2, std::int64_t{pinned ? 1 : 0})
        .run();
  });
}

void HistoryStore::remove(ConversationId conversation) {
  locked([&](Connection& db) {
    Transaction transaction(db);
    db.prepare("DELETE FROM conversations WHERE id = ?1").bind(1, conversation).run();
    transaction.commit();
  });
}

}  // namespace quorvel::history
