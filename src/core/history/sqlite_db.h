#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::history {

// A failed SQLite call: the result code and SQLite's own message.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  // SQLITE_CORRUPT or SQLITE_NOTADB: the file is damaged or is no database at all.
  bool means_corrupt() const;
  bool means_busy() const;

 private:
  int code_;
};

class Statement;

// One connection, closed with the object.
class Connection {
 public:
  // Opens an existing or new file for reading and writing; throws SqliteError.
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements without parameters (schema, pragmas).
  void execute(const std::string& sql);
  Statement prepare(std::string_view sql);
  // The statement of `sql` prepared at its first use and kept for the connection's life, its
  // bindings cleared: for the statements every message runs. Valid until the connection closes.
  Statement& cached(std::string_view sql);
  // The first column of the first row as text; empty when there is no row.
  std::string query_text(std::string_view sql);
  std::int64_t last_insert_id() const;
  void set_busy_timeout(int milliseconds);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string, std::unique_ptr<Statement>>> cached_;
};

// A prepared statement with bound parameters; finalized with the object.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, as in SQLite.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_null(int index);
  // Advances to the next row; false when there is none.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  void reset();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  // The same text where SQLite holds it, valid until the statement steps or is reset.
  std::string_view text_view(int column) const;
  bool is_null(int column) const;

 private:
  void check(int code) const;

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT; rolled back when left without `commit`.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace quorvel::history
