#pragma once

#include <filesystem>
#include <memory>

namespace quorvel::history {

// One running program's claim on a history file: an exclusive flock on "<file>.lock", released when
// the object goes or the process ends (kill -9 included), so two programs never write in turn.
class StoreLock {
 public:
  // Nothing when another process holds the lock; throws std::system_error on any other failure.
  static std::unique_ptr<StoreLock> try_acquire(const std::filesystem::path& file);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  explicit StoreLock(int fd) : fd_(fd) {}
  int fd_;
};

// Creates the directory and missing parents; a directory made here is readable by its owner only.
void create_private_directory(const std::filesystem::path& directory);

// Creates `file` empty with mode 0600 when it does not exist, so SQLite (which gives its journal
// files the mode of the database) never makes a file others can read.
void create_private_file(const std::filesystem::path& file);

// Renames a damaged database and its journal files to "<file>.corrupt-YYYYMMDD-HHMMSS" (and "-wal",
// "-shm" after it); returns the new name of the database.
std::filesystem::path move_aside(const std::filesystem::path& file);

}  // namespace quorvel::history
