#pragma once

#include "core/history/sqlite_db.h"

namespace quorvel::history {

// The schema version this program writes (PRAGMA user_version).
int current_schema_version();

// Brings the file's schema from its version up to the current one, one migration per version, each in
// its own transaction. Throws SchemaTooNew for a file written by a later program, which is left as
// it is.
void migrate(Connection& connection);
// The same, stopping at version `target`: how a file of an earlier release is made again.
void migrate_to(Connection& connection, int target);

class SchemaTooNew : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel::history
