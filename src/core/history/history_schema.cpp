#include "core/history/history_schema.h"

#include <algorithm>
#include <array>
#include <string>

namespace quorvel::history {

namespace {

// Migration N takes a file from version N to N + 1. Released entries are never edited; a change of
// schema is a new entry at the end.
constexpr std::array kMigrations = {
    // 1: conversations, their messages (the whole message as JSON text, role and text for listing
    // and search) and a trigram index over the text.
    R"SQL(
CREATE TABLE conversations (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  model TEXT NOT NULL DEFAULT '',
  pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX conversations_by_order ON conversations (pinned DESC, updated DESC);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  conversation_id INTEGER NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  message TEXT NOT NULL,
  time INTEGER NOT NULL,
  UNIQUE (conversation_id, position)
);
CREATE VIRTUAL TABLE messages_fts USING fts5 (
  content, content = 'messages', content_rowid = 'id', tokenize = 'trigram'
);
CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts (rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, content) VALUES ('delete', old.id, old.content);
END;
CREATE TRIGGER messages_fts_update AFTER UPDATE OF content ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, content) VALUES ('delete', old.id, old.content);
  INSERT INTO messages_fts (rowid, content) VALUES (new.id, new.content);
END;
)SQL",
    // 2: what a two-character query needs, which no trigram spells out whole: the index's terms one
    // occurrence a row (every trigram that begins with the two characters, found by range), and each
    // message's last two characters, which begin no trigram.
    R"SQL(
CREATE VIRTUAL TABLE messages_fts_instances USING fts5vocab (messages_fts, instance);
CREATE INDEX messages_by_ending ON messages (lower(substr(content, -2)));
)SQL",
    // 3: what the engine learnt beside each message (usage, thinking time, finish reason), kept out
    // of the message itself, which goes back to the service as it stands.
    R"SQL(
ALTER TABLE messages ADD COLUMN details TEXT NOT NULL DEFAULT '{}';
)SQL",
    // 4: branches. A message knows the one before it (none for the first), so a turn taken back and
    // run again keeps the old one beside the new; the position is the depth on its branch and no
    // longer unique. A conversation knows the last message of the branch last used. A file from
    // before holds one branch per conversation: each message follows the one a position earlier.
    // The rows keep their ids, so the text index stays as it is. The parent is no foreign key: a
    // cascade down a long branch would nest one trigger a message, and SQLite stops at 1000; the store
    // removes a branch in one statement.
    R"SQL(
CREATE TABLE messages_branched (
  id INTEGER PRIMARY KEY,
  conversation_id INTEGER NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
  parent_id INTEGER,
  position INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  message TEXT NOT NULL,
  time INTEGER NOT NULL,
  details TEXT NOT NULL DEFAULT '{}'
);
INSERT INTO messages_branched (id, conversation_id, parent_id, position, role, content, message, time, details)
  SELECT m.id, m.conversation_id,
         (SELECT p.id FROM messages p WHERE p.conversation_id = m.conversation_id AND p.position = m.position - 1),
         m.position, m.role, m.content, m.message, m.time, m.details
  FROM messages m ORDER BY m.id;
DROP TABLE messages;
ALTER TABLE messages_branched RENAME TO messages;
CREATE INDEX messages_by_parent ON messages (conversation_id, parent_id);
CREATE INDEX messages_by_ending ON messages (lower(substr(content, -2)));
CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts (rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, content) VALUES ('delete', old.id, old.content);
END;
CREATE TRIGGER messages_fts_update AFTER UPDATE OF content ON messages BEGIN
  INSERT INTO messages_fts (messages_fts, rowid, content) VALUES ('delete', old.id, old.content);
  INSERT INTO messages_fts (rowid, content) VALUES (new.id, new.content);
END;
ALTER TABLE conversations ADD COLUMN leaf_id INTEGER;
UPDATE conversations SET leaf_id =
  (SELECT m.id FROM messages m WHERE m.conversation_id = conversations.id ORDER BY m.position DESC LIMIT 1);
)SQL",
};

int stored_version(Connection& connection) {
  return std::stoi(connection.query_text("PRAGMA user_version"));
}

}  // namespace

int current_schema_version() {
  return static_cast<int>(kMigrations.size());
}

void migrate(Connection& connection) {
  migrate_to(connection, current_schema_version());
}

void migrate_to(Connection& connection, int target) {
  int version = stored_version(connection);
  if (version > current_schema_version()) {
    throw SchemaTooNew("历史记录文件来自更新版本的 Quorvel (架构版本 " + std::to_string(version) + ")");
  }
  for (; version < std::min(target, current_schema_version()); ++version) {
    Transaction transaction(connection);
    connection.execute(kMigrations[static_cast<std::size_t>(version)]);
    connection.execute("PRAGMA user_version = " + std::to_string(version + 1));
    transaction.commit();
  }
}

}  // namespace quorvel::history
