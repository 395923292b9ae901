#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/history/history_schema.h"
#include "core/history/history_store.h"
#include "core/history/sqlite_db.h"

namespace quorvel::testing {

using history::Connection;
using history::ConversationId;

// A file as an earlier release wrote it: the released migrations up to `version`, then one
// conversation per entry of `conversations`, its messages at positions 0, 1, … in the columns every
// release before branches had. Returns the conversations' ids.
inline std::vector<ConversationId> write_old_file(const std::filesystem::path& file, int version,
                                                  const std::vector<std::vector<Json>>& conversations) {
  std::filesystem::create_directories(file.parent_path());
  Connection db(file);
  history::migrate_to(db, version);
  std::vector<ConversationId> ids;
  for (const std::vector<Json>& messages : conversations) {
    db.prepare("INSERT INTO conversations (created, updated, model) VALUES (1, 2, 'm')").run();
    ids.push_back(db.last_insert_id());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      db.prepare(
            "INSERT INTO messages (conversation_id, position, role, content, message, time) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 3)")
          .bind(1, ids.back())
          .bind(2, static_cast<std::int64_t>(i))
          .bind(3, messages[i].value("role", ""))
          .bind(4, history::message_text(messages[i]))
          .bind(5, to_json_text(messages[i]))
          .run();
    }
  }
  return ids;
}

}  // namespace quorvel::testing
