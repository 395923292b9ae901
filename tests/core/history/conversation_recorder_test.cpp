#include "core/history/conversation_recorder.h"

#include <gtest/gtest.h>

#include "core/engine/agent_engine.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel::history {
namespace {

using quorvel::testing::Reply;
using quorvel::testing::tool_call;

class ConversationRecorderTest : public ::testing::Test {
 protected:
  ConversationRecorderTest() {
    dir_.write("plugins/.keep", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
  }

  // An engine whose every conversation is recorded into the store.
  std::unique_ptr<AgentEngine> make_engine() {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.make_history_recorder = [this](const std::string& model) {
      return std::make_shared<ConversationRecorder>(store_, model, log_.callback());
    };
    return std::make_unique<AgentEngine>(ModelEndpoint{"sk", server_.url(), "deepseek-chat"}, LogCallback{},
                                         nullptr, std::vector<std::string>{}, options);
  }

  // One turn: a call of a tool nobody has, its answer, then the streamed form of the final answer.
  std::optional<std::string> run_turn(AgentEngine& engine, const std::string& input,
                                      const std::string& answer) {
    server_.enqueue(Reply::tool_calls(Json::array({tool_call("c1", "missing", Json::object())})));
    server_.enqueue(Reply::text("whole " + answer));
    server_.enqueue(Reply::sse_pieces({answer}));
    return engine.process_message(input, [](const std::string&) {});
  }

  Json stored(ConversationId id) {
    Json messages = Json::array();
    for (StoredMessage& message : store_->all_messages(id)) messages.push_back(std::move(message.message));
    return messages;
  }

  quorvel::testing::TempDir dir_;
  quorvel::testing::PluginFixture fixture_;
  quorvel::testing::ScriptedChatServer server_;
  quorvel::testing::LogCapture log_;
  std::shared_ptr<HistoryStore> store_ = HistoryStore::open(dir_.path() / "history.sqlite3");
};

TEST_F(ConversationRecorderTest, TheStoreHoldsTheEngineHistoryAsItIsEachEngineAConversationOfItsOwn) {
  auto engine = make_engine();
  EXPECT_TRUE(store_->list(10).empty());  // nothing before the first message
  EXPECT_EQ(run_turn(*engine, "第一问", "一"), "一");
  ASSERT_EQ(store_->list(10).size(), 1U);
  const ConversationId first = store_->list(10)[0].id;
  ASSERT_EQ(engine->chat_history().size(), 4U);
  EXPECT_EQ(stored(first), engine->chat_history());
  EXPECT_EQ(stored(first).back()["content"], "一");  // the streamed answer, not the whole one

  auto other = make_engine();
  run_turn(*other, "另一个引擎", "二");
  engine->reset_history();
  run_turn(*engine, "新对话", "三");
  const auto conversations = store_->list(10);
  ASSERT_EQ(conversations.size(), 3U);
  EXPECT_EQ(conversations[0].title, "新对话");
  EXPECT_EQ(conversations[1].title, "另一个引擎");
  EXPECT_EQ(conversations[2].title, "第一问");
  EXPECT_EQ(conversations[2].model, "deepseek-chat");
  EXPECT_EQ(stored(conversations[0].id), engine->chat_history());
}

TEST_F(ConversationRecorderTest, AResumedEngineSendsTheWholeEarlierExchangeAndKeepsRecordingIt) {
  ConversationId id = 0;
  Json earlier;
  {
    auto engine = make_engine();
    run_turn(*engine, "记住数字 42", "记住了");
    id = store_->list(1)[0].id;
    earlier = engine->chat_history();
  }
  auto engine = make_engine();
  auto recorder = std::make_shared<ConversationRecorder>(store_, "deepseek-chat", log_.callback());
  engine->resume(recorder->continue_conversation(id), recorder);
  const std::size_t before = server_.requests().size();
  run_turn(*engine, "数字是多少", "42");
  const Json sent = server_.requests()[before].json()["messages"];
  ASSERT_EQ(sent.size(), earlier.size() + 1);
  for (std::size_t i = 0; i < earlier.size(); ++i) EXPECT_EQ(sent[i], earlier[i]) << i;
  EXPECT_EQ(store_->list(10).size(), 1U);
  EXPECT_EQ(stored(id), engine->chat_history());
  EXPECT_EQ(recorder->conversation(), id);
}

TEST_F(ConversationRecorderTest, ATailTheServiceWouldRefuseIsCutWhenResuming) {
  const Json user = {{"role", "user"}, {"content", "q"}};
  const Json calls = {
      {"role", "assistant"},
      {"content", nullptr},
      {"tool_calls", {tool_call("a", "t", Json::object()), tool_call("b", "t", Json::object())}}};
  const auto result = [](const char* id) {
    return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", "r"}};
  };
  const Json answer = {{"role", "assistant"}, {"content", "done"}};
  struct Case {
    const char* label;
    Json messages;
    std::size_t kept;
  };
  const Case cases[] = {
      {"complete", Json::array({user, calls, result("a"), result("b"), answer}), 5},
      {"all results, no answer yet", Json::array({user, calls, result("a"), result("b")}), 4},
      {"one result missing", Json::array({user, calls, result("a")}), 1},
      {"no result", Json::array({user, calls}), 1},
      {"a question without its answer", Json::array({user, calls, result("a"), result("b"), answer, user}),
       6},
      {"empty", Json::array(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(resumable_length(c.messages), c.kept);
    const ConversationId id = store_->create_conversation("m");
    for (std::size_t i = 0; i < c.messages.size(); ++i)
      store_->put_message(id, static_cast<std::int64_t>(i), c.messages[i]);
    ConversationRecorder recorder(store_, "m");
    std::vector<StoredMessage> last;
    const Json resumed = recorder.continue_conversation(id, 3, last);
    EXPECT_EQ(resumed.size(), c.kept);
    EXPECT_EQ(store_->all_messages(id).size(), c.kept);
    // The last messages given beside it are those of the cut history, as a page of the store reads.
    const std::vector<StoredMessage> page = store_->messages_before(id, static_cast<std::int64_t>(c.kept), 3);
    ASSERT_EQ(last.size(), page.size());
    for (std::size_t i = 0; i < page.size(); ++i) {
      EXPECT_EQ(last[i].position, page[i].position);
      EXPECT_EQ(last[i].id, page[i].id);
      EXPECT_EQ(last[i].message, page[i].message);
      EXPECT_EQ(last[i].message, resumed[static_cast<std::size_t>(page[i].position)]);
      EXPECT_EQ(last[i].sibling_count, page[i].sibling_count);
    }
  }
  ConversationRecorder recorder(store_, "m");
  EXPECT_THROW(recorder.continue_conversation(987654), HistoryError);
}

TEST_F(ConversationRecorderTest, AFailedWriteIsLoggedOnceAndTheTurnGoesOn) {
  auto engine = make_engine();
  run_turn(*engine, "一", "a");
  store_->remove(store_->list(1)[0].id);
  EXPECT_EQ(run_turn(*engine, "二", "b"), "b");
  int warnings = 0;
  for (const auto& entry : log_.entries())
    warnings += entry.message.starts_with("⚠️ 会话未能保存到历史记录") ? 1 : 0;
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace quorvel::history
