#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/json.h"

namespace quorvel::history {

class Connection;
class StoreLock;

using ConversationId = std::int64_t;
// A message's row: one message on one branch of a conversation.
using MessageId = std::int64_t;

// Milliseconds since the Unix epoch.
using Timestamp = std::int64_t;

struct ConversationSummary {
  ConversationId id = 0;
  std::string title;
  Timestamp created = 0;
  Timestamp updated = 0;
  std::string model;
  bool pinned = false;
  std::int64_t message_count = 0;  // on the current branch
};

struct StoredMessage {
  std::int64_t position = 0;      // the index in the engine's history, from 0: the depth on its branch
  Json message;                   // as the engine held it, every member
  Json details = Json::object();  // what the engine learnt beside it (usage, thinking time, …)
  Timestamp time = 0;
  MessageId id = 0;
  std::optional<MessageId> parent{};  // the message before it; none for the first
  // Where it stands among the messages that follow the same one (the versions of one turn), from 1
  // in the order they were written, and how many there are.
  std::int64_t sibling_number = 1;
  std::int64_t sibling_count = 1;
};

// What was kept beside one message, with where and when it was written.
struct StoredDetails {
  ConversationId conversation = 0;
  Timestamp time = 0;
  Json details = Json::object();
};

// A failed read or write of an open store, or any use of an unavailable one; the text is Chinese.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every conversation in one SQLite file. Safe to use from several threads (one call at a time runs);
// every call but `open` throws HistoryError when it fails.
class HistoryStore {
 public:
  // Never throws. A file that cannot be used (held by another running Quorvel, on a read-only disk,
  // written by a later version) leaves the store unavailable with a reason; a damaged file is moved
  // aside under a name with the time and a fresh one is made.
  static std::shared_ptr<HistoryStore> open(const std::filesystem::path& file);

  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  bool available() const { return connection_ != nullptr; }
  // Why the store is unavailable; empty when it is available.
  const std::string& unavailable_reason() const { return unavailable_reason_; }
  // Where a damaged file was moved to while opening, if it was.
  const std::optional<std::filesystem::path>& moved_aside() const { return moved_aside_; }

  ConversationId create_conversation(const std::string& model);
  // Writes the message at `position` of the current branch, replacing one already there, or, one past
  // its end, adding it there; in one transaction. The conversation's time moves to now; its first
  // user message gives it its title.
  void put_message(ConversationId conversation, std::int64_t position, const Json& message);
  // Replaces what is kept beside the message at `position` of the current branch (a JSON object);
  // the message itself stays.
  void put_message_details(ConversationId conversation, std::int64_t position, const Json& details);
  // Removes the messages of the current branch from `position` on, and every branch that leaves it
  // there.
  void truncate(ConversationId conversation, std::int64_t position);
  // Ends the current branch after its first `length` messages, keeping the rest: the next message put
  // there starts a branch of its own beside them.
  void cut_branch(ConversationId conversation, std::int64_t length);
  // Makes the branch through `message` current: the one written last among those that pass it.
  void switch_to(ConversationId conversation, MessageId message);
  // The versions of `message`: every message that follows the one it follows (itself included), in
  // the order they were written.
  std::vector<MessageId> versions_of(ConversationId conversation, MessageId message);
  // The first message of the conversation that holds `text`, on any branch, if one does.
  std::optional<MessageId> find_message(ConversationId conversation, const std::string& text);
  // Whether `message` lies on the current branch.
  bool on_current_branch(ConversationId conversation, MessageId message);

  // Pinned first, then the most recently updated.
  std::vector<ConversationSummary> list(std::size_t limit, std::size_t offset = 0);
  // Conversations whose title or any message text holds `text` (any case of Latin letters), in the
  // order of `list`. Empty text finds nothing.
  std::vector<ConversationSummary> search(const std::string& text, std::size_t limit);
  std::optional<ConversationSummary> conversation(ConversationId id);
  // The conversation updated last, pinned or not.
  std::optional<ConversationId> latest_conversation();

  // The last `limit` messages of the current branch before `position`, oldest first: a view shows
  // the end of a conversation and reads earlier pages as it scrolls up.
  std::vector<StoredMessage> messages_before(ConversationId conversation, std::int64_t position,
                                             std::size_t limit);
  // The current branch, whole.
  std::vector<StoredMessage> all_messages(ConversationId conversation);
  // The details of every message that has any, oldest first: of one conversation, or of all.
  std::vector<StoredDetails> details(std::optional<ConversationId> conversation = std::nullopt);
  // Every message on every branch, in the order they were written.
  std::vector<StoredMessage> every_branch(ConversationId conversation);

  void rename(ConversationId conversation, const std::string& title);
  void set_pinned(ConversationId conversation, bool pinned);
  void remove(ConversationId conversation);

 private:
  HistoryStore() = default;

  template <typename Work>
  auto locked(Work&& work);
  // Now, but later than every time this store gave before: two writes in one millisecond still
  // order the conversations (the latest one is what a continued session opens). Under the lock.
  Timestamp next_time();
  // The message at `position` of the current branch. Under the lock.
  std::optional<MessageId> message_at(Connection& db, ConversationId conversation, std::int64_t position);

  mutable std::mutex mutex_;
  Timestamp last_time_ = 0;
  std::unique_ptr<StoreLock> lock_;
  std::unique_ptr<Connection> connection_;
  std::string unavailable_reason_;
  std::optional<std::filesystem::path> moved_aside_;
};

// The title a conversation takes from its first user message: 30 characters on one line.
std::string title_from(const std::string& first_user_text);

// The text of a message that listing and search see: its content, or the text parts of a content
// array; empty for none.
std::string message_text(const Json& message);

}  // namespace quorvel::history
