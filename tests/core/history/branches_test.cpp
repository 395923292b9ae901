#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/history/conversation_recorder.h"
#include "core/history/history_export.h"
#include "core/history/history_schema.h"
#include "core/history/history_store.h"
#include "core/history/old_history_file.h"
#include "support/temp_dir.h"

namespace quorvel::history {
namespace {

namespace fs = std::filesystem;

Json user(const std::string& text) {
  return {{"role", "user"}, {"content", text}};
}
Json agent(const std::string& text) {
  return {{"role", "assistant"}, {"content", text}};
}

// The texts of the current branch, and each one's place among its versions where it has any.
std::vector<std::string> branch_of(HistoryStore& store, ConversationId id) {
  std::vector<std::string> texts;
  for (const StoredMessage& stored : store.all_messages(id)) {
    std::string text = message_text(stored.message);
    if (stored.sibling_count > 1)
      text += " " + std::to_string(stored.sibling_number) + "/" + std::to_string(stored.sibling_count);
    texts.push_back(text);
  }
  return texts;
}

std::int64_t rows_in(const fs::path& file, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &statement, nullptr);
  sqlite3_step(statement);
  const std::int64_t count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

class BranchesTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "history.sqlite3"; }

  // 问 → 答一 → 再问 → 答二, then the first answer taken back and answered again as 答一改.
  ConversationId two_branches(HistoryStore& store) {
    const ConversationId id = store.create_conversation("m");
    store.put_message(id, 0, user("问"));
    store.put_message(id, 1, agent("答一"));
    store.put_message(id, 2, user("再问"));
    store.put_message(id, 3, agent("答二"));
    store.cut_branch(id, 1);
    store.put_message(id, 1, agent("答一改"));
    return id;
  }

  testing::TempDir dir_;
};

TEST_F(BranchesTest, ATurnTakenAgainKeepsTheOldBranchAcrossReopeningAndSwitchesBack) {
  ConversationId id = 0;
  MessageId first_answer = 0;
  {
    auto store = HistoryStore::open(file());
    id = two_branches(*store);
    EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"问", "答一改 2/2"}));
    first_answer = store->every_branch(id)[1].id;
  }
  auto store = HistoryStore::open(file());
  ASSERT_TRUE(store->available()) << store->unavailable_reason();
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"问", "答一改 2/2"}));
  EXPECT_EQ(store->conversation(id)->message_count, 2);

  // The old version comes back with what followed it, and the next answer continues that branch.
  store->switch_to(id, first_answer);
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"问", "答一 1/2", "再问", "答二"}));
  EXPECT_EQ(store->conversation(id)->message_count, 4);
  store->put_message(id, 4, user("三问"));
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"问", "答一 1/2", "再问", "答二", "三问"}));
  EXPECT_EQ(store->every_branch(id).size(), 6U);

  // The streamed form of the last message replaces it on its branch, not on the other.
  store->put_message(id, 4, user("三问！"));
  store->put_message_details(id, 4, {{"finish_reason", "stop"}});
  EXPECT_EQ(store->all_messages(id).back().details, (Json{{"finish_reason", "stop"}}));
  EXPECT_THROW(store->put_message(id, 9, user("跳过")), HistoryError);

  const Json exported = to_json(*store->conversation(id), store->all_messages(id), store->every_branch(id));
  EXPECT_EQ(exported["messages"].size(), 5U);
  ASSERT_EQ(exported["all_branches"].size(), 6U);
  EXPECT_EQ(exported["all_branches"][4]["message"]["content"], "答一改");
  EXPECT_EQ(exported["all_branches"][4]["parent"], exported["all_branches"][0]["id"]);
  EXPECT_TRUE(exported["all_branches"][0]["parent"].is_null());
}

TEST_F(BranchesTest, TheFirstMessageEditedStartsASecondRoot) {
  auto store = HistoryStore::open(file());
  const ConversationId id = store->create_conversation("m");
  store->put_message(id, 0, user("你好"));
  store->put_message(id, 1, agent("你好！"));
  store->cut_branch(id, 0);
  EXPECT_TRUE(store->all_messages(id).empty());
  store->put_message(id, 0, user("您好"));
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"您好 2/2"}));
  store->switch_to(id, store->every_branch(id)[0].id);
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"你好 1/2", "你好！"}));
}

TEST_F(BranchesTest, TheWholeBranchReadsAsItsPagesDoOnEveryBranch) {
  auto store = HistoryStore::open(file());
  const ConversationId other = two_branches(*store);
  // Two roots, three versions of the second answer, details on one of them.
  const ConversationId id = store->create_conversation("m");
  store->put_message(id, 0, user("你好"));
  store->cut_branch(id, 0);
  store->put_message(id, 0, user("您好"));
  for (const char* answer : {"答甲", "答乙", "答丙"}) {
    store->put_message(id, 1, agent("一"));
    store->put_message(id, 2, user("二"));
    store->cut_branch(id, 3);
    store->put_message(id, 3, agent(answer));
    store->put_message(id, 4, user("三"));
  }
  store->put_message_details(id, 3, {{"finish_reason", "stop"}});
  const auto described = [](const std::vector<StoredMessage>& messages) {
    std::vector<std::string> lines;
    for (const StoredMessage& stored : messages)
      lines.push_back(std::to_string(stored.position) + " " + std::to_string(stored.id) + " " +
                      (stored.parent ? std::to_string(*stored.parent) : "-") + " " +
                      std::to_string(stored.sibling_number) + "/" + std::to_string(stored.sibling_count) +
                      " " + stored.message.dump() + " " + stored.details.dump());
    return lines;
  };
  const std::vector<MessageId> versions = store->versions_of(id, store->all_messages(id)[3].id);
  ASSERT_EQ(versions.size(), 3u);
  for (const MessageId shown : {versions[0], versions[2], store->every_branch(id)[0].id}) {
    store->switch_to(id, shown);
    for (const ConversationId conversation : {id, other}) {
      SCOPED_TRACE(conversation);
      const std::vector<StoredMessage> whole = store->all_messages(conversation);
      EXPECT_EQ(described(whole), described(store->messages_before(conversation, INT64_MAX, SIZE_MAX)));
    }
  }
  store->switch_to(id, versions[2]);
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"您好 2/2", "一", "二", "答丙 3/3", "三"}));
  EXPECT_EQ(store->all_messages(id)[3].details, Json({{"finish_reason", "stop"}}));
}

TEST_F(BranchesTest, SearchFindsTextOnAHiddenBranchAndOpensTheBranchItIsOn) {
  auto store = HistoryStore::open(file());
  const ConversationId id = two_branches(*store);
  const auto found = store->search("答二", 10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, id);

  const std::optional<MessageId> hidden = store->find_message(id, "答二");
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(store->on_current_branch(id, *hidden));
  store->switch_to(id, *hidden);
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"问", "答一 1/2", "再问", "答二"}));
  // A text on the branch shown is found there, though an older branch holds it too.
  EXPECT_TRUE(store->on_current_branch(id, *store->find_message(id, "问")));
  EXPECT_FALSE(store->find_message(id, "没有的话"));
}

TEST_F(BranchesTest, DeletingAConversationOrABranchTakesEveryMessageBelowIt) {
  auto store = HistoryStore::open(file());
  const ConversationId id = two_branches(*store);
  const ConversationId other = store->create_conversation("m");
  store->put_message(other, 0, user("留着"));

  // Cutting the first answer's branch off takes what followed it; the current one stays.
  store->switch_to(id, store->every_branch(id)[1].id);
  store->truncate(id, 1);
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"问"}));
  store->put_message(id, 1, agent("新答"));
  EXPECT_EQ(branch_of(*store, id), (std::vector<std::string>{"问", "新答 2/2"}));
  EXPECT_EQ(store->every_branch(id).size(), 3U);  // 问, 答一改, 新答

  store->remove(id);
  EXPECT_EQ(rows_in(file(), "messages"), 1);
  EXPECT_TRUE(store->search("答一改", 10).empty());
  EXPECT_EQ(branch_of(*store, other), (std::vector<std::string>{"留着"}));
}

// Files of the releases before branches: every conversation becomes one branch, found, continued
// and branched like a new one.
TEST_F(BranchesTest, FilesOfEarlierSchemasKeepEachConversationAsOneBranch) {
  for (const int version : {2, 3}) {
    SCOPED_TRACE(version);
    const fs::path old_file = dir_.path() / ("v" + std::to_string(version) + ".sqlite3");
    const std::vector<ConversationId> ids = testing::write_old_file(
        old_file, version,
        {{user("旧问题"), agent("旧回答"), user("追问"), agent("再答")}, {user("另一个会话")}});
    auto store = HistoryStore::open(old_file);
    ASSERT_TRUE(store->available()) << store->unavailable_reason();
    EXPECT_EQ(store->conversation(ids[0])->message_count, 4);
    EXPECT_EQ(branch_of(*store, ids[0]), (std::vector<std::string>{"旧问题", "旧回答", "追问", "再答"}));
    EXPECT_EQ(branch_of(*store, ids[1]), (std::vector<std::string>{"另一个会话"}));
    EXPECT_EQ(store->search("回答", 10).size(), 1U);
    EXPECT_EQ(store->search("再答", 10).size(), 1U);

    ConversationRecorder recorder(store, "m");
    EXPECT_EQ(recorder.continue_conversation(ids[0]).size(), 4U);
    recorder.history_cut(2);
    recorder.message_written(2, user("换个问法"));
    EXPECT_EQ(branch_of(*store, ids[0]), (std::vector<std::string>{"旧问题", "旧回答", "换个问法 2/2"}));
  }
}

}  // namespace
}  // namespace quorvel::history
