#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "core/engine/agent_engine.h"
#include "core/engine/earlier_calls.h"
#include "core/history/conversation_recorder.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::Reply;
using testing::tool_call;

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `write_file` appends to a real file and says how long it is now; `read_file` reads it. The first
// changes things, the second only reads.
ToolSet file_tools(const fs::path& folder, std::atomic<int>& reads) {
  ToolSet tools;
  tools.add(
      {"write_file",
       "写文件",
       {Param::string("file_name"), Param::string("content")},
       [folder](const ToolArgs& args) {
         std::ofstream(folder / args.text("file_name"), std::ios::app) << args.text("content");
         return Json("✅ 已写入，文件长 " + std::to_string(fs::file_size(folder / args.text("file_name"))));
       }},
      ToolEffect::changes());
  tools.add({"read_file",
             "读文件",
             {Param::string("file_name")},
             [folder, &reads](const ToolArgs& args) {
               ++reads;
               return Json(read_text(folder / args.text("file_name")));
             }},
            ToolEffect::reads());
  return tools;
}

Json both_calls() {
  return Json::array({tool_call("w1", "write_file", {{"file_name", "诗.txt"}, {"content", "床前明月光"}}),
                      tool_call("r1", "read_file", {{"file_name", "诗.txt"}})});
}

class TurnAgainTest : public ::testing::Test {
 protected:
  TurnAgainTest() {
    dir_.write("plugins/test_plugin.py", "");
    fs::create_directories(files());
    fixture_.plugins_dir = dir_.path() / "plugins";
    fixture_.modules["plugins.test_plugin"] = {{testing::plugin_member("TestPlugin", [this] {
      return std::make_shared<testing::ToolsPlugin>("Test Plugin", file_tools(files(), reads_));
    })}};
  }

  fs::path files() const { return dir_.path() / "files"; }

  std::unique_ptr<AgentEngine> make_engine() {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.make_history_recorder = [this](const std::string& model) {
      recorder_ = std::make_shared<history::ConversationRecorder>(store_, model);
      return recorder_;
    };
    return std::make_unique<AgentEngine>(ModelEndpoint{"sk", server_.url(), "deepseek-chat"}, log_.callback(),
                                         nullptr, std::vector<std::string>{}, options);
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  testing::ScriptedChatServer server_;
  testing::LogCapture log_;
  std::atomic<int> reads_{0};
  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
  std::shared_ptr<history::ConversationRecorder> recorder_;
};

TEST_F(TurnAgainTest, ATurnAnsweredAgainRunsWhatChangesThingsOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    bool reuse;
    std::string file_after;
    std::string write_result_sent;
  };
  const Case cases[] = {
      {"仅重新回答", true, "床前明月光", "✅ 已写入，文件长 15"},
      {"重新执行", false, "床前明月光床前明月光", "✅ 已写入，文件长 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(files());
    fs::create_directories(files());
    reads_ = 0;
    auto engine = make_engine();
    server_.enqueue(Reply::tool_calls(both_calls()));
    server_.enqueue(Reply::text("写好了"));
    ASSERT_EQ(engine->process_message("写一句诗到诗.txt"), "写好了");

    // The turn's write is what the user is told about; the read is not.
    std::vector<EarlierCall> earlier = changing_calls(engine->chat_history(), 0, engine->tool_origins());
    ASSERT_EQ(earlier.size(), 1U);
    EXPECT_EQ(earlier[0].tool_name, "write_file");
    EXPECT_EQ(earlier[0].arguments, (Json{{"file_name", "诗.txt"}, {"content", "床前明月光"}}));
    EXPECT_EQ(earlier[0].result, "✅ 已写入，文件长 15");

    engine->rewind(1);
    if (c.reuse) engine->reuse_earlier_results(std::move(earlier));
    server_.enqueue(Reply::tool_calls(both_calls()));
    server_.enqueue(Reply::text("又写好了"));
    ASSERT_EQ(engine->answer_again(TurnEvents{}), "又写好了");

    EXPECT_EQ(read_text(files() / "诗.txt"), c.file_after);
    EXPECT_EQ(reads_.load(), 2);
    const Json sent = server_.requests().back().json()["messages"];
    ASSERT_EQ(sent.size(), 4U);  // the user's message once, then the new turn only
    EXPECT_EQ(sent[0]["content"], "写一句诗到诗.txt");
    EXPECT_EQ(sent[2]["tool_call_id"], "w1");
    EXPECT_EQ(sent[2]["content"], c.write_result_sent);

    // Both answers are kept: the new one is shown, the old one is its sibling.
    const std::vector<history::StoredMessage> branch = store_->all_messages(*recorder_->conversation());
    ASSERT_EQ(branch.size(), 5U);
    EXPECT_EQ(branch[4].message["content"], "又写好了");
    EXPECT_EQ(branch[1].sibling_number, 2);
    EXPECT_EQ(branch[1].sibling_count, 2);
  }
}

TEST_F(TurnAgainTest, AnEarlierResultServesOnlyTheSameCallAndOnlyTheNextTurn) {
  auto engine = make_engine();
  engine->reuse_earlier_results({{"write_file", {{"file_name", "a.txt"}, {"content", "旧"}}, "旧结果"}});
  // The same tool with other arguments runs; the earlier result is gone after this turn.
  server_.enqueue(Reply::tool_calls(
      Json::array({tool_call("w1", "write_file", {{"file_name", "a.txt"}, {"content", "新"}})})));
  server_.enqueue(Reply::text("一"));
  ASSERT_EQ(engine->process_message("写新"), "一");
  server_.enqueue(Reply::tool_calls(
      Json::array({tool_call("w2", "write_file", {{"file_name", "a.txt"}, {"content", "旧"}})})));
  server_.enqueue(Reply::text("二"));
  ASSERT_EQ(engine->process_message("写旧"), "二");
  EXPECT_EQ(read_text(files() / "a.txt"), "新旧");
  EXPECT_THROW(engine->answer_again(TurnEvents{}), std::logic_error);
}

}  // namespace
}  // namespace quorvel
