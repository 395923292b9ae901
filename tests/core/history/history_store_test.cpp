#include "core/history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "core/history/history_export.h"
#include "core/history/history_schema.h"
#include "core/history/old_history_file.h"
#include "support/run_unprivileged.h"
#include "support/temp_dir.h"

namespace quorvel::history {
namespace {

using testing::read_bytes;

using testing::run_unprivileged;

namespace fs = std::filesystem;
using testing::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777U;
}

// One SQL answer read straight from the file, past the store.
std::string query_file(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string answer = "(error)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return answer;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "data" / "history.sqlite3"; }

  TempDir dir_;
};

TEST_F(HistoryStoreTest, EveryMessageShapeComesBackWholeAfterReopening) {
  const Json shapes = Json::array({
      {{"role", "user"},
       {"content", "  写一首\n关于秋天、月亮和远方的诗，用七言绝句，每句都押韵，再解释一下 🌕"}},
      {{"role", "assistant"},
       {"content", nullptr},
       {"reasoning_content", "先想想押韵"},
       {"tool_calls",
        {{{"id", "call_1"},
          {"type", "function"},
          {"function", {{"name", "read_file"}, {"arguments", R"({"file_name": "诗.txt"})"}}}}}}},
      {{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", std::string("nul\0inside", 10)}},
      {{"role", "assistant"},
       {"content", "Ünïcödé 👩‍👩‍👧 \u202e e\u0301"},
       {"extra", {{"z", 1}, {"a", {1.5, -0.0, 18446744073709551615ULL, nullptr, true}}}}},
      {{"role", "user"}, {"content", std::string(1 << 20, 'x')}},
      {{"role", "user"},
       {"content", {{{"type", "text"}, {"text", "第一部分"}}, {{"type", "text"}, {"text", "第二"}}}}},
  });
  ConversationId id = 0;
  {
    auto store = HistoryStore::open(file());
    ASSERT_TRUE(store->available()) << store->unavailable_reason();
    id = store->create_conversation("deepseek-chat");
    for (std::size_t i = 0; i < shapes.size(); ++i)
      store->put_message(id, static_cast<std::int64_t>(i), shapes[i]);
  }
  auto store = HistoryStore::open(file());
  ASSERT_TRUE(store->available()) << store->unavailable_reason();
  const std::vector<StoredMessage> messages = store->all_messages(id);
  ASSERT_EQ(messages.size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].position, static_cast<std::int64_t>(i));
    // Member order included: the history goes back to the service as it was.
    EXPECT_EQ(messages[i].message.dump(), shapes[i].dump());
  }
  const auto summary = store->conversation(id);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->title, "写一首 关于秋天、月亮和远方的诗，用七言绝句，每句都押韵，再");
  EXPECT_EQ(summary->model, "deepseek-chat");
  EXPECT_EQ(summary->message_count, static_cast<std::int64_t>(shapes.size()));
  EXPECT_EQ(query_file(file(), "SELECT content FROM messages WHERE position = 5"), "第一部分\n第二");
}

TEST_F(HistoryStoreTest, TheFileIsPrivateAndVersioned) {
  auto store = HistoryStore::open(file());
  ASSERT_TRUE(store->available()) << store->unavailable_reason();
  store->put_message(store->create_conversation("m"), 0, {{"role", "user"}, {"content", "hi"}});
  EXPECT_EQ(mode_of(file().parent_path()), 0700U);
  EXPECT_EQ(mode_of(file()), 0600U);
  EXPECT_EQ(mode_of(file().string() + "-wal"), 0600U);
  EXPECT_EQ(query_file(file(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_file(file(), "PRAGMA user_version"), std::to_string(current_schema_version()));
}

TEST_F(HistoryStoreTest, MessagesAreReadInPagesFromTheEnd) {
  auto store = HistoryStore::open(file());
  const ConversationId id = store->create_conversation("m");
  for (int i = 0; i < 250; ++i) store->put_message(id, i, {{"role", "user"}, {"content", std::to_string(i)}});
  struct Page {
    std::int64_t before;
    std::size_t limit;
    std::int64_t first;
    std::size_t count;
  };
  const Page pages[] = {{INT64_MAX, 100, 150, 100}, {150, 100, 50, 100}, {50, 100, 0, 50}, {0, 100, 0, 0}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.before);
    const auto messages = store->messages_before(id, page.before, page.limit);
    ASSERT_EQ(messages.size(), page.count);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].position, page.first + static_cast<std::int64_t>(i));
      EXPECT_EQ(messages[i].message["content"], std::to_string(page.first + static_cast<std::int64_t>(i)));
    }
  }
}

TEST_F(HistoryStoreTest, SearchFindsShortLongChineseAndMixedTextInTitlesAndMessages) {
  auto store = HistoryStore::open(file());
  const auto conversation = [&](const std::vector<std::string>& texts) {
    const ConversationId id = store->create_conversation("m");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      store->put_message(id, static_cast<std::int64_t>(i),
                         {{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", texts[i]}});
    }
    return id;
  };
  const ConversationId weather = conversation({"今天天气怎么样", "北京今天晴，气温 25 度"});
  const ConversationId hello = conversation({"Hello World 测试", "100% done_ok"});
  const ConversationId poem = conversation({"写一首诗", "床前明月光"});
  const ConversationId replaced = conversation({"问", "旧答案"});
  const ConversationId night = conversation({"说点什么", "夜空里的银河", "晚安", "OK", "学Go", "Café"});
  // The streamed form of an answer takes the place of the whole one: only it is found.
  store->put_message(replaced, 1, {{"role", "assistant"}, {"content", "新答案"}});
  store->rename(poem, "李白的诗");

  struct Case {
    std::string query;
    std::vector<ConversationId> found;
  };
  const std::vector<Case> cases = {
      {"晴", {weather}},       // one Chinese character
      {"天气", {weather}},     // two: below the trigram index
      {"一首", {poem}},        // two, in a message only (the title was renamed)
      {"李白", {poem}},        // two, in the title only
      {"明月光", {poem}},      // three: through the index
      {"床前明月", {poem}},    // four
      {"world", {hello}},      // Latin letters in any case
      {"d 测", {hello}},       // mixed, with a space
      {"测试", {hello}},       // two after Latin text
      {"25 度", {weather}},    // digits and Chinese
      {"%", {hello}},          // a LIKE wildcard taken literally
      {"_", {hello}},          // the other one
      {"o", {night, hello}},   // one Latin letter, any case
      {"新答案", {replaced}},  //
      {"旧答案", {}},          // replaced
      {"不存在的词", {}},      //
      {"", {}},                //
      {"\"", {}},              // an FTS5 quote
      {"\" OR \"今天", {}},    // no query syntax gets through
      {"今天", {weather}},     //
      {"天", {weather}},       //
      {"银河", {night}},       // two, ending a message: no trigram begins there
      {"夜空", {night}},       // two, opening one
      {"的银", {night}},       // two, inside
      {"晚安", {night}},       // a message of exactly two characters
      {"ok", {night, hello}},  // two Latin letters, a whole message and the end of another
      {"GO", {night}},         // in another case, ending a message
      {"学g", {night}},        // Chinese and Latin
      {"fé", {night}},         // a letter beyond ASCII
      {"安", {night}},         // one character, a message's last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<ConversationId> found;
    for (const ConversationSummary& summary : store->search(c.query, 100)) found.push_back(summary.id);
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(HistoryStoreTest, AWordInMoreMessagesThanTheIndexIsAskedForIsStillFoundInListOrder) {
  ConversationId many = 0;
  ConversationId one = 0;
  {
    auto store = HistoryStore::open(file());
    many = store->create_conversation("m");
    one = store->create_conversation("m");
    store->put_message(one, 0, {{"role", "user"}, {"content", "看看天气预报"}});
    store->create_conversation("m");
  }
  // A common word: tens of thousands of messages in the older conversation, written past the store.
  sqlite3* db = nullptr;
  sqlite3_open(file().c_str(), &db);
  const std::string fill =
      "WITH RECURSIVE n (i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999) "
      "INSERT INTO messages (conversation_id, position, role, content, message, time) "
      "SELECT " +
      std::to_string(many) + ", i, 'user', '天气预报' || i, '{}', 0 FROM n";
  ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  auto store = HistoryStore::open(file());
  for (const char* word : {"天气", "天气预报"}) {
    SCOPED_TRACE(word);
    std::vector<ConversationId> found;
    for (const ConversationSummary& summary : store->search(word, 10)) found.push_back(summary.id);
    EXPECT_EQ(found, (std::vector<ConversationId>{one, many}));
  }
}

TEST_F(HistoryStoreTest, AFileOfTheFirstSchemaIsBroughtUpAndFindsTwoCharacterWordsAtTheEnd) {
  // What the first release wrote: the same tables, without what short queries use and the details.
  const ConversationId id =
      testing::write_old_file(file(), 1,
                              {{{{"role", "user"}, {"content", "看见了什么"}},
                                {{"role", "assistant"}, {"content", "看见了银河"}}}})[0];
  auto store = HistoryStore::open(file());
  ASSERT_TRUE(store->available()) << store->unavailable_reason();
  EXPECT_EQ(query_file(file(), "PRAGMA user_version"), std::to_string(current_schema_version()));
  const auto found = store->search("银河", 10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, id);
}

TEST_F(HistoryStoreTest, ListingPutsPinnedFirstThenTheLatestAndDeletingTakesTheMessages) {
  auto store = HistoryStore::open(file());
  std::vector<ConversationId> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(store->create_conversation("m"));
    store->put_message(ids.back(), 0, {{"role", "user"}, {"content", "第 " + std::to_string(i) + " 个"}});
  }
  store->set_pinned(ids[1], true);
  store->put_message(ids[0], 1, {{"role", "assistant"}, {"content", "更新"}});
  std::vector<ConversationId> order;
  for (const ConversationSummary& summary : store->list(10)) order.push_back(summary.id);
  EXPECT_EQ(order, (std::vector<ConversationId>{ids[1], ids[0], ids[3], ids[2]}));
  EXPECT_EQ(store->latest_conversation(), ids[0]);
  EXPECT_EQ(store->list(2, 2).size(), 2U);

  store->remove(ids[0]);
  EXPECT_FALSE(store->conversation(ids[0]));
  EXPECT_TRUE(store->all_messages(ids[0]).empty());
  EXPECT_TRUE(store->search("更新", 10).empty());
  EXPECT_EQ(query_file(file(), "SELECT count(*) FROM messages"), "3");
}

TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideAndAFreshOneMade) {
  struct Case {
    const char* label;
    std::string bytes;
  };
  std::string torn_header = "SQLite format 3";
  torn_header += '\0';
  torn_header += std::string(4000, '\x5a');
  const Case cases[] = {{"not a database", std::string(8192, 'g')}, {"torn header", torn_header}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path path = dir.write("history.sqlite3", c.bytes);
    auto store = HistoryStore::open(path);
    ASSERT_TRUE(store->available()) << store->unavailable_reason();
    ASSERT_TRUE(store->moved_aside());
    EXPECT_TRUE(read_bytes(*store->moved_aside()) == c.bytes);
    EXPECT_NE(store->moved_aside()->filename().string().find("history.sqlite3.corrupt-"), std::string::npos);
    store->put_message(store->create_conversation("m"), 0, {{"role", "user"}, {"content", "重新开始"}});
    EXPECT_EQ(store->list(10).size(), 1U);
  }
}

TEST_F(HistoryStoreTest, ASecondOpenerIsRefusedWhileTheFirstHoldsTheFile) {
  auto first = HistoryStore::open(file());
  ASSERT_TRUE(first->available());
  {
    auto second = HistoryStore::open(file());
    EXPECT_FALSE(second->available());
    EXPECT_NE(second->unavailable_reason().find("另一个正在运行的 Quorvel"), std::string::npos)
        << second->unavailable_reason();
    EXPECT_THROW(second->list(10), HistoryError);
  }
  // The refused opener touched nothing: the first goes on writing.
  first->put_message(first->create_conversation("m"), 0, {{"role", "user"}, {"content", "还在"}});
  first.reset();
  auto third = HistoryStore::open(file());
  ASSERT_TRUE(third->available()) << third->unavailable_reason();
  EXPECT_EQ(third->list(10).size(), 1U);
}

TEST_F(HistoryStoreTest, AFileThatCannotBeWrittenLeavesTheStoreUnavailable) {
  // Made by root and readable by all, in a directory others cannot write to.
  {
    auto store = HistoryStore::open(file());
    store->put_message(store->create_conversation("m"), 0, {{"role", "user"}, {"content", "旧的"}});
  }
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file().parent_path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  struct Case {
    const char* label;
    fs::path file;
  };
  const Case cases[] = {{"existing file", file()}, {"no file yet", dir_.path() / "new" / "history.sqlite3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int status = run_unprivileged([&] {
      auto store = HistoryStore::open(c.file);
      return !store->available() && !store->unavailable_reason().empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(HistoryStore::open(file())->list(10).size(), 1U);
}

TEST_F(HistoryStoreTest, AFileFromALaterVersionIsLeftAlone) {
  HistoryStore::open(file());
  {
    sqlite3* db = nullptr;
    sqlite3_open(file().c_str(), &db);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string before = read_bytes(file());
  auto store = HistoryStore::open(file());
  EXPECT_FALSE(store->available());
  EXPECT_NE(store->unavailable_reason().find("更新版本"), std::string::npos) << store->unavailable_reason();
  EXPECT_FALSE(store->moved_aside());
  EXPECT_TRUE(read_bytes(file()) == before);
}

}  // namespace
}  // namespace quorvel::history

namespace quorvel::history {
namespace {

TEST_F(HistoryStoreTest, AFileOfTheSecondSchemaGainsMessageDetailsAndKeepsItsMessages) {
  // What the second release wrote: no details beside the messages.
  const ConversationId id = testing::write_old_file(file(), 2, {{{{"role", "user"}, {"content", "早"}}}})[0];
  auto store = HistoryStore::open(file());
  ASSERT_TRUE(store->available()) << store->unavailable_reason();
  EXPECT_EQ(query_file(file(), "PRAGMA user_version"), std::to_string(current_schema_version()));
  ASSERT_EQ(store->all_messages(id).size(), 1U);
  EXPECT_EQ(store->all_messages(id)[0].details, Json::object());

  const Json details = {{"usage", {{"prompt_tokens", 3}}}, {"reasoning_ms", 1200}, {"finish_reason", "stop"}};
  store->put_message(id, 1, {{"role", "assistant"}, {"content", "早上好"}, {"reasoning_content", "问候"}});
  store->put_message_details(id, 1, details);
  // Writing the message again (its streamed form) keeps what is beside it until that is written too.
  store->put_message(id, 1, {{"role", "assistant"}, {"content", "早上好！"}, {"reasoning_content", "问候"}});
  const auto messages = store->all_messages(id);
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[1].details, details);
  EXPECT_FALSE(messages[1].message.contains("usage"));
  EXPECT_THROW(store->put_message_details(id, 7, details), HistoryError);
}

TEST_F(HistoryStoreTest, ExportsShowTheThinkingBeforeTheAnswer) {
  auto store = HistoryStore::open(file());
  const ConversationId id = store->create_conversation("deepseek-v4-flash");
  store->put_message(id, 0, {{"role", "user"}, {"content", "1+1?"}});
  store->put_message(id, 1,
                     {{"role", "assistant"}, {"content", "2"}, {"reasoning_content", "一加一\n\n等于二"}});
  store->put_message(id, 2, {{"role", "assistant"}, {"content", "好"}, {"reasoning", "OpenRouter 的形式"}});
  const auto summary = store->conversation(id);
  ASSERT_TRUE(summary);
  const std::string markdown = to_markdown(*summary, store->all_messages(id));
  EXPECT_NE(markdown.find("## Agent\n\n> 💭 思考过程\n>\n> 一加一\n>\n> 等于二\n\n2\n\n"), std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("## Agent\n\n> 💭 思考过程\n>\n> OpenRouter 的形式\n\n好\n\n"), std::string::npos)
      << markdown;
  const Json exported = to_json(*summary, store->all_messages(id));
  EXPECT_EQ(exported["messages"][1]["reasoning_content"], "一加一\n\n等于二");
  EXPECT_EQ(exported["messages"][2]["reasoning"], "OpenRouter 的形式");
}

}  // namespace
}  // namespace quorvel::history
